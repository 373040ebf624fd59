#include "core/library/index/db.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "core/library/index/schema.h"

namespace varo::library {

bool sql_busy(const Error& e) {
  const SqlError* s = e.find<SqlError>();
  return s && (s->code == SQLITE_BUSY || s->code == SQLITE_LOCKED);
}
bool sql_corrupt(const Error& e) {
  const SqlError* s = e.find<SqlError>();
  return s && (s->code == SQLITE_CORRUPT || s->code == SQLITE_NOTADB);
}

int sqlite_runtime_version() { return sqlite3_libversion_number(); }

void Db::fail(int rc, std::string_view what) const {
  std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  throw Error::of(SqlError{rc & 0xFF, fmt::format("{}：{}", what, msg)});
}

Db Db::open(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db) sqlite3_close(db);
    throw Error::of(SqlError{rc & 0xFF, fmt::format("打开 {}：{}", path, msg)});
  }
  sqlite3_extended_result_codes(db, 0);
  return Db(db);
}

Db Db::open_image(std::string_view bytes, int64_t max_bytes) {
  Db db = open(":memory:");
  // SQLite frees the copy with the connection, or at once when it refuses it.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
  if (!copy) db.fail(SQLITE_NOMEM, "内存里的索引");
  std::memcpy(copy, bytes.data(), bytes.size());
  // An image in memory cannot hold a write-ahead log: it is read as a database with a rollback
  // journal (offsets 18 and 19 of the header, 2 for a log and 1 for a journal).
  if (bytes.size() >= 100) copy[18] = copy[19] = 1;
  const auto n = static_cast<sqlite3_int64>(bytes.size());
  if (int rc = sqlite3_deserialize(db.raw(), "main", copy, n, n,
                                   SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE);
      rc != SQLITE_OK)
    db.fail(rc, "内存里的索引");
  sqlite3_int64 limit = max_bytes;
  if (int rc = sqlite3_file_control(db.raw(), "main", SQLITE_FCNTL_SIZE_LIMIT, &limit); rc != SQLITE_OK)
    db.fail(rc, "内存里的索引");
  db.exec("PRAGMA journal_mode = MEMORY; PRAGMA temp_store = MEMORY;");
  return db;
}

std::string Db::image() {
  sqlite3_int64 n = 0;
  // A database in memory lends its own bytes; a file's are read into a copy.
  if (const unsigned char* own = sqlite3_serialize(db_, "main", &n, SQLITE_SERIALIZE_NOCOPY))
    return std::string(reinterpret_cast<const char*>(own), static_cast<size_t>(n));
  unsigned char* bytes = sqlite3_serialize(db_, "main", &n, 0);
  if (!bytes) fail(sqlite3_errcode(db_) == SQLITE_OK ? SQLITE_NOMEM : sqlite3_errcode(db_), "索引的内容");
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
  sqlite3_free(bytes);
  return out;
}

Db::Db(Db&& o) noexcept : db_(o.db_), log_(o.log_), prepared_(o.prepared_), kept_(std::move(o.kept_)) {
  o.db_ = nullptr;
  if (log_.kept) hook_log();
}
Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    log_ = o.log_;
    prepared_ = o.prepared_;
    kept_ = std::move(o.kept_);
    o.db_ = nullptr;
    if (log_.kept) hook_log();
  }
  return *this;
}
Db::~Db() { close(); }

void Db::close() {
  if (kept_) {
    for (auto& [sql, k] : *kept_) sqlite3_finalize(k.st);
    kept_.reset();
  }
  if (db_) {
    if (log_.committed && log_.flush_at_close) log_flush_committed();
    sqlite3_close_v2(db_);
  }
  db_ = nullptr;
}

Stmt Db::cached(std::string_view sql) {
  if (!kept_) kept_ = std::make_unique<std::unordered_map<std::string, Kept>>();
  auto it = kept_->find(std::string(sql));
  if (it == kept_->end()) {
    sqlite3_stmt* st = nullptr;
    ++prepared_;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                nullptr);
    if (rc != SQLITE_OK) fail(rc, sql.substr(0, 80));
    it = kept_->emplace(std::string(sql), Kept{st, false}).first;
  } else if (it->second.out) {
    return Stmt(*this, sql);
  }
  // Given back reset and cleared; done again here in case it was not.
  sqlite3_reset(it->second.st);
  sqlite3_clear_bindings(it->second.st);
  it->second.out = true;
  return Stmt(*this, it->second.st, &it->second.out);
}

void Db::exec(std::string_view sql) {
  std::string s(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    throw Error::of(SqlError{rc & 0xFF, fmt::format("{}：{}", s.substr(0, 60), msg)});
  }
}

int64_t Db::last_rowid() const { return sqlite3_last_insert_rowid(db_); }
bool Db::autocommit() const { return sqlite3_get_autocommit(db_) != 0; }

std::optional<int64_t> Db::query_i64(std::string_view sql, const std::vector<SqlValue>& params) {
  Stmt st(*this, sql);
  st.bind_all(params);
  if (!st.step() || st.is_null(0)) return std::nullopt;
  return st.i64(0);
}

void Db::log_ready() {
  // Only a log in use: a rollback journal's handle is opened by a transaction and closed after it.
  sqlite3_file* log = log_file();
  if (!log) return;
  sqlite3_int64 size = 0;
  if (int rc = log->pMethods->xFileSize(log, &size); rc != SQLITE_OK) fail(rc, "log size");
  if (size != 0) {
    // Frames committed without flushes: the log's first flush (and its folder's) is made now rather
    // than by the checkpoint at close. Frames flushed already are left alone.
    if (std::exchange(log_.unflushed, false)) {
      if (int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK) fail(rc, "log flush");
      log_.committed = false;
    }
    return;
  }
  // A header written to a log that holds nothing is flushed with its commit. The version rewritten
  // with itself inside one transaction: nothing read from the index changes.
  Tx tx(*this);
  const int64_t version = query_i64("PRAGMA user_version").value_or(0);
  exec(fmt::format("PRAGMA user_version = {}", version));
  tx.commit();
}

sqlite3_file* Db::log_handle() {
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods)
    return nullptr;
  return log;
}

sqlite3_file* Db::log_file() {
  sqlite3_file* log = log_handle();
  if (!log) return nullptr;
  Stmt mode(*this, "PRAGMA journal_mode");
  if (!mode.step() || mode.text(0) != "wal") return nullptr;
  return log;
}

int Db::on_log_commit(void* self, sqlite3* db, const char* name, int frames) {
  auto& me = *static_cast<Db*>(self);
  me.log_.committed = true;
  // What SQLite's own automatic checkpoint does, which this hook takes the place of: it flushes the
  // log before it writes any page into the database. Readers in the way only leave frames behind.
  if (frames >= kLogFoldFrames)
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

void Db::hook_log() { sqlite3_wal_hook(db_, &Db::on_log_commit, this); }

void Db::log_keep() {
  int on = 1;
  // A file system layer that does not know the setting removes the log at close, as before.
  if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &on) != SQLITE_OK) return;
  // The frames stay at close; a log cut back after a checkpoint keeps no stale frames.
  if (sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr) != SQLITE_OK) return;
  exec("PRAGMA journal_size_limit = 0");
  log_.kept = true;
  hook_log();
}

void Db::log_flush_committed() {
  log_.committed = false;
  index_fault_point("flushing");
  // Only commits into a log call the hook that marks them: the handle is the log's. Asked without a
  // statement, which could fail here and has nowhere to go.
  sqlite3_file* log = log_handle();
  if (!log) return;
  // A commit into the log is not flushed (synchronous NORMAL); the close makes this connection's
  // commits durable as the checkpoint at close did, with the log's flush alone. It cannot throw
  // from here: a failed flush leaves the commits as a power cut may take them.
  if (int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL); rc != SQLITE_OK)
    spdlog::warn("索引的日志没能落盘（{}），断电可能丢掉这次的更新", sqlite3_errstr(rc));
}

void Db::log_fold_if_past(int64_t frames) {
  sqlite3_file* log = log_file();
  if (!log) return;
  sqlite3_int64 size = 0;
  if (int rc = log->pMethods->xFileSize(log, &size); rc != SQLITE_OK) fail(rc, "log size");
  const int64_t page = query_i64("PRAGMA page_size").value_or(4096);
  // A frame is its page and a header of 24 bytes, after the log's own header of 32.
  if (size < 32 + frames * (page + 24)) return;
  // Cut to nothing once every frame is in: the next commit starts the log afresh, and its header's
  // flush is made ahead by `log_ready` as for any emptied log. Another connection in the way gives
  // busy and leaves the rest for a later fold.
  if (int rc = sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      rc != SQLITE_OK && rc != SQLITE_BUSY)
    fail(rc, "log fold");
}

bool Db::table_exists(std::string_view name) {
  Stmt st(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  st.bind(1, name);
  return st.step();
}

Stmt::Stmt(Db& db, std::string_view sql) : db_(db) {
  ++db.prepared_;
  int rc = sqlite3_prepare_v2(db.raw(), sql.data(), static_cast<int>(sql.size()), &st_, nullptr);
  if (rc != SQLITE_OK) db.fail(rc, sql.substr(0, 80));
}
Stmt::Stmt(Stmt&& o) noexcept : db_(o.db_), st_(o.st_), lent_(o.lent_) {
  o.st_ = nullptr;
  o.lent_ = nullptr;
}
Stmt::~Stmt() {
  if (!st_) return;
  if (lent_) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    *lent_ = false;
  } else {
    sqlite3_finalize(st_);
  }
}

Stmt& Stmt::bind(int i, std::nullptr_t) {
  sqlite3_bind_null(st_, i);
  return *this;
}
Stmt& Stmt::bind(int i, int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  sqlite3_bind_double(st_, i, v);
  return *this;
}
Stmt& Stmt::bind(int i, std::string_view v) {
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::bind(int i, const SqlValue& v) {
  if (std::holds_alternative<int64_t>(v)) return bind(i, std::get<int64_t>(v));
  if (std::holds_alternative<double>(v)) return bind(i, std::get<double>(v));
  if (std::holds_alternative<std::string>(v)) return bind(i, std::get<std::string>(v));
  return bind(i, nullptr);
}
Stmt& Stmt::bind_all(const std::vector<SqlValue>& values) {
  if (static_cast<int>(values.size()) != param_count())
    throw Error(fmt::format("参数个数不对：要 {} 个，给了 {} 个", param_count(), values.size()));
  for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i) + 1, values[i]);
  return *this;
}
int Stmt::param_count() const { return sqlite3_bind_parameter_count(st_); }

bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  db_.fail(rc, sqlite3_sql(st_) ? std::string_view(sqlite3_sql(st_)).substr(0, 80) : "");
}
void Stmt::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

bool Stmt::is_null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
int Stmt::column_type(int c) const { return sqlite3_column_type(st_, c); }
std::string Stmt::column_name(int c) const {
  const char* n = sqlite3_column_name(st_, c);
  return n ? n : "";
}
std::string Stmt::blob(int c) const {
  const void* p = sqlite3_column_blob(st_, c);
  if (!p) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c)));
}
int64_t Stmt::i64(int c) const { return sqlite3_column_int64(st_, c); }
double Stmt::f64(int c) const { return sqlite3_column_double(st_, c); }
std::string Stmt::text(int c) const {
  const unsigned char* p = sqlite3_column_text(st_, c);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, c)));
}
std::optional<int64_t> Stmt::opt_i64(int c) const {
  if (is_null(c)) return std::nullopt;
  return i64(c);
}
std::optional<std::string> Stmt::opt_text(int c) const {
  if (is_null(c)) return std::nullopt;
  return text(c);
}

Tx::Tx(Db& db, bool immediate) : db_(db) {
  // Inside an open transaction a savepoint stands in: the work commits or rolls back with the whole
  // (a new index gets its schema in one transaction).
  nested_ = sqlite3_get_autocommit(db_.raw()) == 0;
  db_.exec(nested_ ? "SAVEPOINT tx" : immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  open_ = true;
}
Tx::~Tx() {
  if (open_) {
    try {
      db_.exec(nested_ ? "ROLLBACK TO tx; RELEASE tx" : "ROLLBACK");
    } catch (...) {
      // Nothing to report from a destructor: a failed rollback leaves the
      // transaction to end with the connection, which rolls it back too.
    }
  }
}
void Tx::commit() {
  db_.exec(nested_ ? "RELEASE tx" : "COMMIT");
  open_ = false;
}

}  // namespace varo::library
