// A thin SQLite layer: statements with bound values only, immediate
// transactions that roll back when dropped, errors as varo::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/error/error.h"

struct sqlite3;
struct sqlite3_file;
struct sqlite3_stmt;

namespace varo::library {

// An SQLite failure with its result code.
struct SqlError {
  int code = 0;  // primary result code
  std::string text;
  std::string message() const { return text; }
};
bool sql_busy(const Error& e);
bool sql_corrupt(const Error& e);

using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

class Db;

class Stmt {
 public:
  Stmt(Db& db, std::string_view sql);
  Stmt(Stmt&& o) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt();

  Stmt& bind(int i, std::nullptr_t);
  Stmt& bind(int i, int64_t v);
  Stmt& bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  Stmt& bind(int i, double v);
  Stmt& bind(int i, std::string_view v);
  Stmt& bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  Stmt& bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  template <class T>
  Stmt& bind(int i, const std::optional<T>& v) {
    if (v) return bind(i, *v);
    return bind(i, nullptr);
  }
  Stmt& bind(int i, const SqlValue& v);
  Stmt& bind_all(const std::vector<SqlValue>& values);
  int param_count() const;

  // True while a row is available.
  bool step();
  void run() {
    while (step()) {
    }
  }
  void reset();

  bool is_null(int col) const;
  // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
  int column_type(int col) const;
  std::string column_name(int col) const;
  // The column's bytes as they are (text or blob).
  std::string blob(int col) const;
  int64_t i64(int col) const;
  double f64(int col) const;
  std::string text(int col) const;
  std::optional<int64_t> opt_i64(int col) const;
  std::optional<std::string> opt_text(int col) const;

 private:
  friend class Db;
  // One of the connection's kept statements, lent until this Stmt goes.
  Stmt(Db& db, sqlite3_stmt* st, bool* lent) : db_(db), st_(st), lent_(lent) {}

  Db& db_;
  sqlite3_stmt* st_ = nullptr;
  bool* lent_ = nullptr;  // the kept statement's "out" flag; null when this Stmt owns st_
};

class Db {
 public:
  // Opens read-write, creating the file; ":memory:" for a throw-away one.
  static Db open(const std::string& path);
  // A database held in memory only, starting as a copy of the database file `bytes` (in either
  // journal mode), growing to at most `max_bytes`: a write beyond that fails as a full disk.
  // Its rollback journal is kept in memory too.
  static Db open_image(std::string_view bytes, int64_t max_bytes);
  // The main database's bytes as a file holds them (for a database held in memory, the whole of
  // it as it stands after its last commit). Throws what SQLite reports.
  std::string image();
  Db(Db&& o) noexcept;
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  ~Db();

  void exec(std::string_view sql);
  int64_t last_rowid() const;
  bool autocommit() const;
  sqlite3* raw() const { return db_; }
  [[noreturn]] void fail(int rc, std::string_view what) const;

  std::optional<int64_t> query_i64(std::string_view sql, const std::vector<SqlValue>& params = {});
  bool table_exists(std::string_view name);

  // Makes a write-ahead log's own flushes now: the first commit into an empty log flushes its
  // header, and the log's first flush also flushes its folder. Done beside other work, the commits
  // that follow wait on nothing and the checkpoint at close flushes only the log and the database.
  // An empty log gets a commit that rewrites a value with itself; a log with frames is left as it is
  // unless they were written without flushes (`log_written_unflushed`), when it is flushed as it
  // stands. Nothing for a database without a log. Throws what SQLite reports.
  void log_ready();
  // Frames went to the log while flushes were off: its header, and for a new log its folder, are not
  // on the disk yet, and the log's first flush is still to come.
  void log_written_unflushed() { log_.unflushed = true; }
  // The write-ahead log and its shared-memory file stay when the last connection closes, and so do
  // the log's frames: a close flushes the log when this connection committed to it (its writes are
  // then on the disk, in the log) instead of folding the frames into the database, which would take
  // a flush of each file and a cut of the log. The frames are folded in past a size: by the commit
  // that takes the log past `kLogFoldFrames` (as SQLite's own automatic checkpoint would), and by
  // `log_fold_if_past` when an index is opened. Set before the log is first used.
  void log_keep();
  // Leaves this connection's commits unflushed at its close, for a writer whose writes the next sync
  // finds again from the library folder when a power cut takes them.
  // A writer whose writes nothing would find again calls `log_flush_at_close_keep` first, which
  // this then leaves in force.
  void log_unflushed_at_close() {
    if (!log_.flush_kept) log_.flush_at_close = false;
  }
  void log_flush_at_close_keep() {
    log_.flush_kept = true;
    log_.flush_at_close = true;
  }
  // Folds the log's frames into the database when the log holds `frames` or more, without waiting
  // for readers (what they still read stays in the log). Nothing for a database without a log.
  void log_fold_if_past(int64_t frames);
  static constexpr int64_t kLogFoldFrames = 1000;

  // The same as Stmt(*this, sql), but prepared once per connection: rows
  // written one by one in a loop would otherwise parse their SQL every time.
  // It comes without bindings and is reset and cleared again when the Stmt
  // goes, so no value of an earlier use carries over. While it is out, the
  // same text asked for again gets a statement of its own. For fixed SQL
  // texts only: every distinct text stays prepared until the connection closes.
  Stmt cached(std::string_view sql);
  size_t cached_count() const { return kept_ ? kept_->size() : 0; }
  // Statements this connection has parsed so far, kept or not (what `exec` runs aside).
  size_t prepared_count() const { return prepared_; }

 private:
  friend class Stmt;
  explicit Db(sqlite3* db) : db_(db) {}
  void close();

  struct Kept {
    sqlite3_stmt* st = nullptr;
    bool out = false;
  };
  static int on_log_commit(void* self, sqlite3* db, const char* name, int frames);
  // The journal's open file handle, asked without a statement; none while it is not open.
  sqlite3_file* log_handle();
  // The log's file, or none for a database without a log in use.
  sqlite3_file* log_file();
  void hook_log();
  void log_flush_committed();

  sqlite3* db_ = nullptr;
  // What the connection knows of its write-ahead log, moved with it as one.
  struct LogState {
    bool unflushed = false;
    bool kept = false;
    // Commits went into the log since its last flush.
    bool committed = false;
    bool flush_at_close = true;
    bool flush_kept = false;
  } log_;
  size_t prepared_ = 0;
  // Behind a pointer: the lent Stmts hold the address of their entry's flag.
  std::unique_ptr<std::unordered_map<std::string, Kept>> kept_;
};

// BEGIN IMMEDIATE … COMMIT (a savepoint inside an open transaction); rolled back when dropped
// uncommitted.
class Tx {
 public:
  explicit Tx(Db& db, bool immediate = true);
  Tx(const Tx&) = delete;
  ~Tx();
  void commit();

 private:
  Db& db_;
  bool open_ = false;
  bool nested_ = false;  // a savepoint inside a transaction already open
};

// The SQLite library's version number at run time (3.40.1 is 3040001).
int sqlite_runtime_version();

}  // namespace varo::library
