/*
 * Runs the row readers on small in-memory databases whose tables hold just the columns the queries
 * name. The cases cover the NULLs that are allowed, one that is not, and how each storage class
 * turns into text.
 */
#include "core/library/index/batch_rows.h"

#include <gtest/gtest.h>

namespace varo::library {
namespace {

TEST(BatchRows, ItemRowsTellWhetherTheRecordIsHere) {
  Db db = Db::open(":memory:");
  db.exec(
      "CREATE TABLE items(seq INTEGER PRIMARY KEY, rel TEXT, has_body INTEGER, item_mtime_ns INTEGER, "
      "item_size INTEGER, item_placeholder INTEGER);"
      "INSERT INTO items VALUES (1, 'a/a.md', 1, 10, 20, NULL), (2, 'b', 0, 10, 20, 0),"
      "(3, 'c/c.md', 1, 10, 20, 1), (4, 'd/d.md', 1, NULL, NULL, NULL), (5, 'e', 0, 10, NULL, 0),"
      "(6, 'f', 0, NULL, 5, 0);");
  Stmt st(db,
          "SELECT seq, rel, has_body, item_mtime_ns, item_size, item_placeholder FROM items WHERE seq > ?1 "
          "ORDER BY seq LIMIT ?2");
  // The cursor is exclusive: 0 starts before the first row, as seq begins at 1.
  st.bind(1, 0).bind(2, 10);
  std::vector<ItemBatchRow> rows;
  while (st.step()) rows.push_back(item_batch_row_read(st));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (ItemBatchRow{1, "a/a.md", true, 10, 20, true}));
  EXPECT_EQ(rows[1], (ItemBatchRow{2, "b", false, 10, 20, true}));
  const bool want[] = {true, true, false, false, false, false};  // placeholder, no fingerprint, half of one
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].has_item_record, want[i]) << rows[i].rel;

  // The reset clears the bindings as well, so both parameters are bound again. Cursor 4 with limit
  // 1 gives row 5 alone.
  st.reset();
  st.bind(1, 4).bind(2, 1);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(item_batch_row_read(st).seq, 5);
  EXPECT_FALSE(st.step());  // the limit holds

  // The path is NULL, which text_col refuses because the stored type is not text.
  db.exec("INSERT INTO items VALUES (7, NULL, 1, 1, 1, 0)");
  Stmt bad(db,
           "SELECT seq, rel, has_body, item_mtime_ns, item_size, item_placeholder FROM items WHERE seq = 7");
  ASSERT_TRUE(bad.step());
  try {
    item_batch_row_read(bad);
    ADD_FAILURE() << "a missing path read as empty";
  } catch (const Error& e) {
    EXPECT_TRUE(e.find<SqlError>());
  }
}

TEST(BatchRows, PendingBodiesKeepAMissingTitleApart) {
  Db db = Db::open(":memory:");
  // Item 1 has no pending row, so the join leaves it out. Item 2 has a NULL title and item 3 an
  // empty one, which must come back as different values.
  db.exec(
      "CREATE TABLE items(seq INTEGER PRIMARY KEY, rel TEXT, title TEXT, mtime_ns INTEGER, size INTEGER);"
      "CREATE TABLE body_pending(seq INTEGER PRIMARY KEY);"
      "INSERT INTO items VALUES (1, 'a.md', 'A', 100, 7), (2, 'b.md', NULL, 200, 8), (3, 'c.md', '', 1, 1);"
      "INSERT INTO body_pending VALUES (2), (3);");
  Stmt st(
      db,
      "SELECT p.seq, i.rel, i.title, i.mtime_ns, i.size FROM body_pending p JOIN items i ON i.seq = p.seq "
      "WHERE p.seq > ?1 ORDER BY p.seq LIMIT ?2");
  st.bind(1, 0).bind(2, 10);
  std::vector<PendingBodyRow> rows;
  while (st.step()) rows.push_back(pending_body_row_read(st));
  EXPECT_EQ(rows, (std::vector<PendingBodyRow>{{2, "b.md", std::nullopt, 200, 8}, {3, "c.md", "", 1, 1}}));
}

TEST(BatchRows, ZoteroValuesAsText) {
  Db db = Db::open(":memory:");
  // The value column has no declared type, so SQLite keeps each literal in its own storage class:
  // 3.0 stays a real and is formatted as "3".
  db.exec(
      "CREATE TABLE v(id INTEGER, value);"
      "INSERT INTO v VALUES (1, NULL), (2, 42), (3, 3.0), (4, 0.1), (5, 'text'), (6, x'4142FF43'), "
      "(7, -7), (8, '中文');");
  Stmt st(db, "SELECT id, value FROM v ORDER BY id");
  std::vector<std::optional<std::string>> got;
  while (st.step()) got.push_back(zotero_value_text(st, 1));
  // The lone byte FF becomes the three bytes of U+FFFD. The literal is split before "C" because
  // the compiler would otherwise read that letter as another digit of the \xBD escape.
  EXPECT_EQ(got, (std::vector<std::optional<std::string>>{std::nullopt, "42", "3", "0.1", "text",
                                                          "AB\xEF\xBF\xBD"
                                                          "C",
                                                          "-7", "中文"}));
}

}  // namespace
}  // namespace varo::library
