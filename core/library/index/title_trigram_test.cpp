// Title substring search through the trigram tables: the same rows as the
// bare LIKE over every title, and tables that follow the rows through syncs,
// rebuilds and upgrades.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/items/text_util.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"
#include "core/schema/search_sql.h"
#include "core/schema/title_key.h"

namespace varo::library {
namespace {

using schema::CondKind;
using schema::SearchCond;
using testing::TestLibrary;

// The library files and the index cache sit in two folders that last as long as the fixture, so a
// handle that is closed and opened again finds the index the first one left. Tests declare their
// handles after the fixture, which destroys each handle before the folders it works on.
struct Fixture {
  TestLibrary lib;
  platform::TempDir cache;
  IndexHandle open() { return index_open(lib.root(), cache.path()); }
  IndexHandle synced() {
    auto h = open();
    index_sync(h, false);
    return h;
  }
  // A document whose item record carries the title (and a DOI when given).
  void item(const std::string& name, const std::string& title, const std::string& doi = {}) {
    // Writing the same name a second time stands for an edit: the edit test gives d12 a new title
    // this way and expects the old one to be gone from the results.
    nlohmann::json csl{{"title", title}};
    if (!doi.empty()) csl["DOI"] = doi;
    nlohmann::json rec{{"schema", "varo.item/1"}, {"type", "journalArticle"}, {"csl", csl}};
    lib.doc("2024-05-06", name, "plain body", rec.dump());
  }
  // The title goes through a JSON dump because a JSON string is also a valid double-quoted YAML
  // scalar, so quotes, backslashes or a percent sign can't break the front matter.
  void card(const std::string& name, const std::string& title) {
    lib.file("cards/" + name + ".md", "---\ntitle: " + nlohmann::json(title).dump() + "\n---\ncard body");
  }
};

SearchCond leaf(std::string text, CondKind kind = CondKind::any, bool negated = false) {
  schema::SearchField f;
  f.kind = kind;
  return SearchCond::leaf(f, std::move(text), negated);
}

// Titles of the rows of `table` (items or notes) the condition selects.
std::vector<std::string> select_titles(Db& db, const char* table, const SearchCond& cond, bool trigram) {
  schema::SearchScope scope;
  scope.items = std::string_view(table) == "items";
  scope.text_table = scope.items ? schema::TextTable::ItemsFts : schema::TextTable::NotesFts;
  scope.title_trigram = trigram;
  std::vector<schema::SqlParam> params;
  // This call both returns the SQL and fills `params`, so it has to run before the binding loop.
  // With `trigram` as the one difference between two calls, unequal results point at the trigram
  // path.
  std::string where = schema::search_cond_sql(cond, scope, params);
  Stmt st(db, fmt::format("SELECT title FROM {} t WHERE {}", table, where));
  // SQLite numbers parameters from 1, hence i + 1. The visit picks the bind overload that fits the
  // type each parameter holds.
  for (size_t i = 0; i < params.size(); ++i)
    std::visit([&](const auto& v) { st.bind(static_cast<int>(i + 1), v); }, params[i]);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.text(0));
  // The query has no ORDER BY, so sorting makes the vectors comparable. Duplicates are kept, and a
  // row returned twice would therefore show up as a mismatch.
  std::sort(out.begin(), out.end());
  return out;
}

// Every row is in its trigram table once and found there by its own title.
void expect_in_step(Db& db, const char* rows, const char* tri) {
  // Equal counts catch leftover rows, which the lookup below can't see because it starts from the
  // rows that exist. The count is also the check that covers titles too short to be looked up.
  EXPECT_EQ(db.query_i64(fmt::format("SELECT count(*) FROM {}", tri)),
            db.query_i64(fmt::format("SELECT count(*) FROM {}", rows)))
      << tri;
  Stmt st(db, fmt::format("SELECT seq, title_key FROM {}", rows));
  while (st.step()) {
    std::string key = st.text(1);
    // A trigram index holds runs of three characters, so a key such as "ai" has nothing to match.
    // The length is counted in characters, not bytes: one Chinese character already takes three
    // bytes in UTF-8.
    if (items::utf8_length(key) < 3) continue;
    // The rowid of the trigram table must equal the row's `seq`. Matching on both text and rowid
    // fails when the right key is stored under the wrong row.
    auto found = db.query_i64(fmt::format("SELECT count(*) FROM {0} WHERE {0} MATCH ?1 AND rowid = ?2", tri),
                              {schema::fts_string(key), st.i64(0)});
    EXPECT_EQ(found, 1) << tri << " lacks " << key;
  }
}

void expect_all_in_step(Db& db) {
  expect_in_step(db, "items", "items_title_tri");
  expect_in_step(db, "notes", "notes_title_tri");
}

// The titles hold what a substring search can trip over: LIKE wildcards, quotes, backslashes,
// accents, a Greek final sigma, identifiers with punctuation, and "AI", which is shorter than one
// trigram.
const std::vector<std::pair<std::string, std::string>> kTitles = {
    {"d01", "Deep Learning Survey"},
    {"d02", "深度学习与机器学习导论"},
    {"d03", "50% off_sale"},
    {"d04", "He said \"hi\" twice"},
    {"d05", "C:\\path\\file"},
    {"d06", "Café Society"},
    {"d07", "ΣΊΣΥΦΟΣ myths"},
    {"d08", "Replication of 10.1000/xyz.123"},
    {"d09", "arXiv:2101.00001 notes"},
    {"d10", "ISBN 978-7-111-12345-6 reprint"},
    {"d11", "AI"},
    {"d12", "learning to learn"},
};

void fill(Fixture& f) {
  // d01 gets its DOI in upper case while the title of d08 contains the same DOI in lower case, so
  // a DOI search has to find one row by identifier and the other by title.
  for (const auto& [name, title] : kTitles) f.item(name, title, name == "d01" ? "10.1000/XYZ.123" : "");
  f.card("c1", "机器学习卡片");
  f.card("c2", "Learning notes");
  f.card("c3", "50% rule");
  f.card("c4", "ab");
}

std::vector<std::string> all_titles_but(std::initializer_list<const char*> left_out) {
  std::vector<std::string> out;
  // std::find compares each const char* with a std::string here, so this compares text and not
  // pointers. A misspelt entry in `left_out` would leave its title in the expected list.
  for (const auto& [name, title] : kTitles)
    if (std::find(left_out.begin(), left_out.end(), title) == left_out.end()) out.push_back(title);
  std::sort(out.begin(), out.end());
  return out;
}

// `name` appears in the failure message. `items` is the hand-written answer for the items table;
// for notes the loop just compares the two search forms with each other.
struct QueryCase {
  const char* name;
  SearchCond cond;
  std::vector<std::string> items;  // sorted
};

std::vector<QueryCase> query_cases() {
  using V = std::vector<std::string>;
  // Expected lists follow byte order, where upper case sorts before lower case: "Deep" comes
  // before "learning". The case "ai" also finds "said". As a wildcard, "e_s" would match the "e s"
  // in "He said", so its empty list shows that the underscore is escaped.
  return {
      {"ascii word", leaf("learning"), V{"Deep Learning Survey", "learning to learn"}},
      {"upper case", leaf("LEARN"), V{"Deep Learning Survey", "learning to learn"}},
      {"cjk phrase", leaf("机器学习"), V{"深度学习与机器学习导论"}},
      {"cjk two characters", leaf("导论"), V{"深度学习与机器学习导论"}},
      {"cjk three characters", leaf("器学习"), V{"深度学习与机器学习导论"}},
      {"two letters inside words", leaf("ai"), V{"AI", "He said \"hi\" twice"}},
      {"one letter", leaf("w", CondKind::title), V{"He said \"hi\" twice"}},
      {"percent", leaf("50%"), V{"50% off_sale"}},
      {"percent alone", leaf("%"), V{"50% off_sale"}},
      {"underscore literal", leaf("f_s"), V{"50% off_sale"}},
      {"underscore is no wildcard", leaf("e_s"), V{}},
      {"quotes", leaf("said \"hi\""), V{"He said \"hi\" twice"}},
      {"unbalanced quote", leaf("\"hi"), V{"He said \"hi\" twice"}},
      {"backslash", leaf("\\path"), V{"C:\\path\\file"}},
      {"accent folded", leaf("CAFE"), V{"Café Society"}},
      {"greek final sigma", leaf("ΣΙΣΥΦΟΣ"), V{"ΣΊΣΥΦΟΣ myths"}},
      {"doi", leaf("10.1000/XYZ.123"), V{"Deep Learning Survey", "Replication of 10.1000/xyz.123"}},
      {"arxiv", leaf("arXiv:2101.00001"), V{"arXiv:2101.00001 notes"}},
      {"isbn", leaf("978-7-111-12345-6"), V{"ISBN 978-7-111-12345-6 reprint"}},
      {"title field", leaf("SURVEY", CondKind::title), V{"Deep Learning Survey"}},
      {"nothing", leaf("zzz"), V{}},
      {"negated", leaf("learning", CondKind::any, true),
       all_titles_but({"Deep Learning Survey", "learning to learn"})},
      {"negated short", leaf("ai", CondKind::any, true), all_titles_but({"AI", "He said \"hi\" twice"})},
      {"word but not another",
       SearchCond::group_of({leaf("learn"), leaf("survey", CondKind::any, true)}, false),
       V{"learning to learn"}},
      {"either", SearchCond::group_of({leaf("café"), leaf("myths")}, true),
       V{"Café Society", "ΣΊΣΥΦΟΣ myths"}},
  };
}

TEST(TitleTrigram, SameRowsAsTheBareLike) {
  // ASSERT ends the test at once, so a SQLite without trigram support gives one clear failure
  // instead of one for each query.
  ASSERT_TRUE(schema::title_trigram_supported());
  Fixture f;
  fill(f);
  auto h = f.synced();
  for (const auto& c : query_cases()) {
    auto bare = select_titles(h.db, "items", c.cond, false);
    EXPECT_EQ(select_titles(h.db, "items", c.cond, true), bare) << c.name;
    // Checking the bare form against the written list as well keeps two equally wrong results from
    // passing as agreement.
    EXPECT_EQ(bare, c.items) << c.name;
    EXPECT_EQ(select_titles(h.db, "notes", c.cond, true), select_titles(h.db, "notes", c.cond, false))
        << c.name;
  }
  // "学习" has two characters and so no trigram, yet must still be found. "50%" has exactly three
  // and must treat the percent sign literally.
  EXPECT_EQ(select_titles(h.db, "notes", leaf("学习"), true), (std::vector<std::string>{"机器学习卡片"}));
  EXPECT_EQ(select_titles(h.db, "notes", leaf("50%"), true), (std::vector<std::string>{"50% rule"}));
}

TEST(TitleTrigram, TablesFollowEditsRemovalsAndRebuilds) {
  Fixture f;
  fill(f);
  auto h = f.synced();
  expect_all_in_step(h.db);
  // A changed title, a removed document and card, a new document.
  f.item("d12", "meta learning revisited, a longer title");
  // The removed d11 is titled "AI", too short for the lookup in expect_in_step, so a leftover
  // entry for it would show in the row count.
  std::filesystem::remove_all(f.lib.docs() / "2024-05-06" / "d11");
  std::filesystem::remove(f.lib.root() / "cards" / "c2.md");
  f.card("c1", "机器学习卡片（修订）");
  f.item("d13", "learning again");
  index_sync(h, false);
  expect_all_in_step(h.db);
  EXPECT_EQ(select_titles(h.db, "items", leaf("learn"), true),
            (std::vector<std::string>{"Deep Learning Survey", "learning again",
                                      "meta learning revisited, a longer title"}));
  EXPECT_EQ(select_titles(h.db, "notes", leaf("learning"), true), std::vector<std::string>{});
  // A full rebuild empties the tables with the rows and fills them again.
  index_sync(h, true);
  expect_all_in_step(h.db);
  EXPECT_EQ(select_titles(h.db, "items", leaf("revisited"), true),
            (std::vector<std::string>{"meta learning revisited, a longer title"}));
}

TEST(TitleTrigram, OlderIndexesGetTheTablesFromTheirRows) {
  enum class Old { NoTables, OtherVersion, OtherSchema, RowsWrittenWithout };
  for (Old old : {Old::NoTables, Old::OtherVersion, Old::OtherSchema, Old::RowsWrittenWithout}) {
    Fixture f;
    fill(f);
    {
      // The inner block closes this handle before the index is opened again below, because the
      // upgrade under test happens on opening.
      auto h = f.synced();
      Db& db = h.db;
      switch (old) {
        case Old::NoTables:  // as written before the tables existed
          db.exec(
              "DROP TABLE items_title_tri; DROP TABLE notes_title_tri; DELETE FROM meta WHERE key = "
              "'title_tri'");
          break;
        case Old::OtherVersion:  // a stale table under an older version number
          // Emptying the table and adding rowid 999, which belongs to no item, leaves wrong
          // content behind. Version 0 is then the sign that the table must be built again.
          db.exec("DELETE FROM items_title_tri");
          db.exec("INSERT INTO items_title_tri(rowid, title_key) VALUES (999, 'stale title')");
          meta_int_set(db, "title_tri", 0);
          break;
        case Old::OtherSchema:
          meta_int_set(db, "schema", 7);
          break;
        case Old::RowsWrittenWithout:  // by a build that knows no trigram tables
          // The version number stays current here, so the missing entry has to be noticed in some
          // other way. No file cards/x.md is written, which means the later sync also meets a row
          // without its file.
          db.exec(
              "INSERT INTO notes(rel, layer, title, title_key, sources, mtime_ns, size, placeholder) "
              "VALUES ('cards/x.md', 'card', 'Written elsewhere', 'written elsewhere', 0, 1, 1, 0)");
          break;
      }
    }
    auto h = f.open();
    EXPECT_EQ(meta_int_get(h.db, "schema"), 8);
    // Just the older schema asks for the documents to be read again; in the other cases the tables
    // are filled from the rows already present.
    EXPECT_EQ(meta_flag_get(h.db, "reread_all"), old == Old::OtherSchema);
    // This runs before any sync, so opening alone must have brought the tables into step.
    expect_all_in_step(h.db);
    EXPECT_EQ(h.db.query_i64("SELECT count(*) FROM items_title_tri WHERE items_title_tri MATCH '\"stale\"'"),
              0);
    for (const auto& c : query_cases())
      EXPECT_EQ(select_titles(h.db, "items", c.cond, true), c.items) << c.name;
    // A sync after the upgrade must not add the same rows a second time, which the counts would
    // reveal.
    index_sync(h, false);
    expect_all_in_step(h.db);
  }
}

}  // namespace
}  // namespace varo::library
