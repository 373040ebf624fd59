/*
 * Pins the exact SQL text and the bound values that search_cond_sql produces, without opening a
 * database. The first test runs a table of leaves and groups; the second covers collection lookup,
 * which needs a list of collections in the scope. Because the SQL is compared as a string, a
 * change of spacing, parentheses or branch order fails here even when the meaning stays the same.
 * The title cases that expect a trigram branch need a SQLite library with that tokenizer at run
 * time.
 */
#include "core/schema/search_sql.h"

#include <gtest/gtest.h>

namespace varo::schema {
namespace {

using P = std::vector<SqlParam>;

// Sets just the kind; conditions with bounds or subcollections build their SearchField themselves.
SearchCond leaf(CondKind k, std::string text, bool negated = false) {
  SearchField f;
  f.kind = k;
  return SearchCond::leaf(f, std::move(text), negated);
}

const char* kLike = "t.title_key LIKE ? ESCAPE '\\'";
// The LIKE behind a trigram narrowing, for texts of three characters or more.
std::string tri_like(const char* table) {
  // Holds two placeholders, the trigram string and then the LIKE pattern, so the expected values
  // of a case must list them in that order.
  return std::string("(t.seq IN (SELECT rowid FROM ") + table + " WHERE " + table + " MATCH ?) AND " + kLike +
         ")";
}

// One row of the table: cond compiled under scope must give sql and append exactly params. name is
// printed when a check fails.
struct Case {
  const char* name;
  SearchCond cond;
  SearchScope scope;
  std::string sql;
  P params;
};

// Initials are off unless asked for, so a creator of one letter is expected as a word phrase by
// default.
SearchScope items_scope(bool initials = false) {
  SearchScope s;
  s.initials_ready = initials;
  return s;
}
// Both settings are needed: items off drops the metadata and identifier branches, and the text
// table selects the notes tables for phrase and trigrams.
SearchScope notes_scope() {
  SearchScope s;
  s.items = false;
  s.text_table = TextTable::NotesFts;
  return s;
}

TEST(SearchCondSql, LeavesAndGroups) {
  // Just the lower bound is set; the upper one is expected as 2147483647, the largest int32.
  SearchField year;
  year.kind = CondKind::year;
  year.year_lo = 2019;
  // Just the exclusive upper bound is set; the lower one is expected as INT64_MIN.
  SearchField added;
  added.kind = CondKind::added;
  added.added_hi = 100;
  // Texts are chosen around the limits of each branch. "AI" has two characters and "?!" too, so
  // both get the bare LIKE, and "?!" has no phrase on top. "Deep" has four and gets the trigram
  // test. The escape case sends one text through three forms: quotes doubled for the trigram
  // string, wildcards and backslash escaped for LIKE, and the words "50 a" for the phrase. The
  // folder of two CJK characters expects a length of 3, not a byte count.
  std::vector<Case> cases = {
      {"empty all-group", SearchCond::group_of({}, false), items_scope(), "1", {}},
      {"empty any-group", SearchCond::group_of({}, true), items_scope(), "0", {}},
      {"one child still wrapped",
       SearchCond::group_of({leaf(CondKind::source, "pdf")}, false),
       items_scope(),
       "((t.source = ?))",
       {"pdf"}},
      {"any over items",
       leaf(CondKind::any, "Deep Learning"),
       items_scope(),
       "(" + tri_like("items_title_tri") +
           " OR t.seq IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"
           " OR t.seq IN (SELECT rowid FROM items_meta_fts WHERE items_meta_fts MATCH ?))",
       {"\"deep learning\"", "%deep learning%", "\"deep learning\"", "\"deep learning\""}},
      {"any over notes",
       leaf(CondKind::any, "Deep"),
       notes_scope(),
       "(" + tri_like("notes_title_tri") +
           " OR t.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?))",
       {"\"deep\"", "%deep%", "\"deep\""}},
      {"doi typed as free text",
       leaf(CondKind::any, "10.1000/XYZ"),
       items_scope(),
       "(" + tri_like("items_title_tri") +
           " OR t.seq IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"
           " OR t.seq IN (SELECT rowid FROM items_meta_fts WHERE items_meta_fts MATCH ?)"
           " OR t.seq IN (SELECT seq FROM item_ids WHERE scheme = ? AND value = ?))",
       {"\"10.1000/xyz\"", "%10.1000/xyz%", "\"10 1000 xyz\"", "\"10 1000 xyz\"", "doi", "10.1000/xyz"}},
      {"title of punctuation only",
       leaf(CondKind::title, "?!"),
       items_scope(),
       std::string("(") + kLike + ")",
       {"%?!%"}},
      {"title with phrase",
       leaf(CondKind::title, "AI"),
       items_scope(),
       std::string("(") + kLike + " OR t.seq IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?))",
       {"%ai%", "title : \"ai\""}},
      {"like escapes",
       leaf(CondKind::title, "50%_a\\\""),
       items_scope(),
       "(" + tri_like("items_title_tri") +
           " OR t.seq IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?))",
       {"\"50%_a\\\"\"\"", "%50\\%\\_a\\\\\"%", "title : \"50 a\""}},
      {"negated tag-is",
       leaf(CondKind::tag_is, "ml", true),
       items_scope(),
       "NOT coalesce((t.seq IN (SELECT seq FROM item_tags WHERE tag = ?)), 0)",
       {"ml"}},
      {"creator over notes", leaf(CondKind::creator, "Knuth"), notes_scope(), "0", {}},
      {"negated creator over notes", leaf(CondKind::creator, "Knuth", true), notes_scope(), "0", {}},
      {"creator initial",
       leaf(CondKind::creator, " K "),
       items_scope(true),
       "(t.seq IN (SELECT seq FROM item_creator_initials WHERE initial = ?))",
       {"k"}},
      {"two letters are no initial",
       leaf(CondKind::creator, "K L"),
       items_scope(true),
       "(t.seq IN (SELECT rowid FROM items_meta_fts WHERE items_meta_fts MATCH ?))",
       {"creators : \"k l\""}},
      {"initials not ready",
       leaf(CondKind::creator, "K"),
       items_scope(false),
       "(t.seq IN (SELECT rowid FROM items_meta_fts WHERE items_meta_fts MATCH ?))",
       {"creators : \"k\""}},
      {"field without phrase", leaf(CondKind::publisher, "--"), items_scope(), "0", {}},
      {"year lower bound only",
       SearchCond::leaf(year, ""),
       items_scope(),
       "(t.year BETWEEN ? AND ?)",
       {int64_t{2019}, int64_t{2147483647}}},
      {"added upper bound only",
       SearchCond::leaf(added, ""),
       items_scope(),
       "(t.imported_at >= ? AND t.imported_at < ?)",
       {INT64_MIN, int64_t{100}}},
      {"folder",
       leaf(CondKind::folder, "2024-01-01"),
       items_scope(),
       "((t.folder = ? OR substr(t.folder, 1, ?) = ?))",
       {"2024-01-01", int64_t{11}, "2024-01-01/"}},
      {"cjk folder counts characters",
       leaf(CondKind::folder, "读书"),
       items_scope(),
       "((t.folder = ? OR substr(t.folder, 1, ?) = ?))",
       {"读书", int64_t{3}, "读书/"}},
      {"type by name",
       leaf(CondKind::type, "JournalArticle"),
       items_scope(),
       "(t.type = ?)",
       {"journalArticle"}},
      {"type by label", leaf(CondKind::type, "期刊论文"), items_scope(), "(t.type = ?)", {"journalArticle"}},
      {"unknown type", leaf(CondKind::type, "zine"), items_scope(), "(t.type = ?)", {"zine"}},
      {"any of two",
       SearchCond::group_of({leaf(CondKind::source, "pdf"), leaf(CondKind::source, "web", true)}, true),
       items_scope(),
       "((t.source = ?) OR NOT coalesce((t.source = ?), 0))",
       {"pdf", "web"}},
  };
  for (const auto& c : cases) {
    // A fresh list for each case, since search_cond_sql appends to what it is given.
    P params;
    EXPECT_EQ(search_cond_sql(c.cond, c.scope, params), c.sql) << c.name;
    // The variants compare type as well as value, so a number bound as text would fail.
    EXPECT_EQ(params, c.params) << c.name;
  }
}

TEST(SearchCondSql, Collections) {
  // B1 and A1 share a name apart from case and stand in reverse key order, which shows both the
  // name match and the sorting. C1 lies below A1. D1 and E1 are each other's parent, a loop that
  // the subcollection walk has to leave.
  std::vector<SearchCollection> cols = {
      {"B1", "Reading", std::nullopt},    {"A1", "reading", std::nullopt},
      {"C1", "Child", std::string("A1")}, {"D1", "Loop1", std::string("E1")},
      {"E1", "Loop2", std::string("D1")},
  };
  SearchScope scope;
  scope.collections = &cols;
  // Captures scope by reference, so the later change of scope.collections takes effect in the
  // calls after it.
  auto run = [&](const std::string& text, bool subs) {
    SearchField f;
    f.kind = CondKind::collection;
    f.with_subcollections = subs;
    P params;
    std::string sql = search_cond_sql(SearchCond::leaf(f, text), scope, params);
    return std::make_pair(sql, params);
  };
  // The spaces are trimmed and the case is ignored, so both collections named "reading" are found.
  auto [sql, params] = run(" READING ", false);
  EXPECT_EQ(sql, "(t.seq IN (SELECT seq FROM item_collections WHERE key IN (?, ?)))");
  EXPECT_EQ(params, (P{"A1", "B1"}));
  // With subcollections C1 joins through its parent A1.
  EXPECT_EQ(run("reading", true).second, (P{"A1", "B1", "C1"}));
  // Matches by key instead of name, and lists each member of the loop once.
  EXPECT_EQ(run("D1", true).second, (P{"D1", "E1"}));
  // A name that fits no collection gives a false expression rather than an empty IN list.
  EXPECT_EQ(run("nothing", true).first, "0");
  // Without a list the leaf cannot be resolved, so even an existing key gives "0".
  scope.collections = nullptr;
  EXPECT_EQ(run("A1", false).first, "0");
}

}  // namespace
}  // namespace varo::schema
