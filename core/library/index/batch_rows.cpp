/*
 * Turns the current row of a stepped statement into a plain struct, taking columns by their
 * position in the SELECT. SQLite would convert a value of another type without a word, so the
 * integer and text helpers look at the stored type first and throw SQLITE_MISMATCH.
 */
#include "core/library/index/batch_rows.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/library/text.h"

namespace varo::library {

namespace {

[[noreturn]] void type_error(const Stmt& st, int col, const char* want) {
  throw Error::of(
      SqlError{SQLITE_MISMATCH, fmt::format("第 {} 列不是{}（{}）", col, want, st.column_name(col))});
}

int64_t int_col(const Stmt& st, int col) {
  if (st.column_type(col) != SQLITE_INTEGER) type_error(st, col, "整数");
  return st.i64(col);
}

// NULL is a legal absence here; anything else still has to be an integer.
std::optional<int64_t> opt_int_col(const Stmt& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return int_col(st, col);
}

std::string text_col(const Stmt& st, int col) {
  if (st.column_type(col) != SQLITE_TEXT) type_error(st, col, "文本");
  return st.text(col);
}

}  // namespace

ItemBatchRow item_batch_row_read(const Stmt& st) {
  ItemBatchRow r;
  r.seq = int_col(st, 0);
  r.rel = text_col(st, 1);
  r.has_body = int_col(st, 2) != 0;
  r.item_mtime_ns = opt_int_col(st, 3);
  r.item_size = opt_int_col(st, 4);
  const bool placeholder = opt_int_col(st, 5).value_or(0) != 0;
  // Both halves of the fingerprint must be present: 10 and NULL give false. A NULL placeholder
  // counts as 0.
  r.has_item_record = r.item_mtime_ns && r.item_size && !placeholder;
  return r;
}

PendingBodyRow pending_body_row_read(const Stmt& st) {
  PendingBodyRow r;
  r.seq = int_col(st, 0);
  r.rel = text_col(st, 1);
  if (!st.is_null(2)) r.title = text_col(st, 2);
  r.mtime_ns = int_col(st, 3);
  r.size = int_col(st, 4);
  return r;
}

std::optional<std::string> zotero_value_text(const Stmt& st, int col) {
  switch (st.column_type(col)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_INTEGER:
      return std::to_string(st.i64(col));
    case SQLITE_FLOAT:
      return fmt::format("{}", st.f64(col));
    default:
      // Raw bytes, even for text, so that utf8_lossy sees the invalid ones.
      return utf8_lossy(st.blob(col));
  }
}

}  // namespace varo::library
