#include "core/library/search/terms_sql.h"

#include <gtest/gtest.h>

#include "core/library/index/schema.h"
#include "core/library/index/sync.h"
#include "core/library/test_library.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

// Every kind of term compiles to SQL the index accepts, over items and notes,
// with as many parameters as "?" marks.
TEST(TermsSql, EveryKindRunsAgainstTheIndex) {
  TestLibrary lib;
  lib.doc("2024-05-06", "Paper", "Deep learning body.",
          R"({"schema":"varo.item/1","id":"ABCD2345","type":"journalArticle",
              "csl":{"title":"Deep Learning","DOI":"10.1234/X","author":[{"family":"Knuth"}]},
              "collections":["A1"],"tags":[{"tag":"ml"}]})");
  lib.file(".varo/collections.json",
           R"({"schema":"varo.collections/1","collections":[{"key":"A1","name":"Reading"}]})");
  platform::TempDir cache;
  auto h = index_open(lib.root(), cache.path());
  index_sync(h, false);
  auto cols = collections_read(lib.root());
  struct C {
    const char* query;
    int64_t items_hits;
  } cases[] = {
      // A lone initial needs the initials table, which is not ready here.
      {"deep", 1},    {"title:learning", 1},     {"author:knuth", 1}, {"author:K", 0},
      {"tag:ml", 1},  {"10.1234/x", 1},          {"-deep", 0},        {"year:2019..2021", 0},
      {"nothing", 0}, {"collection:Reading", 1},
  };
  for (const auto& c : cases) {
    for (auto table : {TermTable::Items, TermTable::Notes}) {
      auto terms = search_query_terms(c.query);
      ASSERT_FALSE(terms.empty()) << c.query;
      auto group = SearchTerm::group_of(terms);
      std::vector<SqlValue> params;
      std::string cond = terms_sql(group, table, cols, false, params);
      EXPECT_EQ(static_cast<size_t>(std::count(cond.begin(), cond.end(), '?')), params.size()) << cond;
      std::string sql = std::string("SELECT count(*) FROM ") +
                        (table == TermTable::Items ? "items" : "notes") + " t WHERE " + cond;
      auto n = h.db.query_i64(sql, params);
      ASSERT_TRUE(n) << c.query;
      if (table == TermTable::Items) {
        EXPECT_EQ(*n, c.items_hits) << c.query << " " << cond;
      }
    }
  }
}

// Outside text never becomes SQL or an FTS5 query of its own: the statement
// text is built from constants, every value is bound, and FTS operators and
// quotes in a value are searched as plain words.
TEST(TermsSql, HostileTextIsBoundNeverSpliced) {
  TestLibrary lib;
  lib.doc("2024-05-06", "Quote", "body", R"({"schema":"varo.item/1","id":"QUOT2345","type":"book",
              "csl":{"title":"O'Brien said \"NEAR\" OR not","author":[{"family":"O'Brien"}]},
              "tags":[{"tag":"a'b"}]})");
  lib.doc("2024-05-06", "Percent", "body",
          R"({"schema":"varo.item/1","id":"PERC2345","type":"book","csl":{"title":"rate 100% done"}})");
  lib.doc("2024-05-06", "Thousand", "body",
          R"({"schema":"varo.item/1","id":"THOU2345","type":"book","csl":{"title":"rate 1000 done"}})");
  lib.doc("2024-05-06", "Plain", "deep learning");
  platform::TempDir cache;
  auto h = index_open(lib.root(), cache.path());
  index_sync(h, false);
  const auto count_items = [&] { return h.db.query_i64("SELECT count(*) FROM items", {}); };
  const auto before = count_items();
  ASSERT_TRUE(before);
  struct C {
    const char* query;
    int64_t hits;
  } cases[] = {
      {"'); DROP TABLE items; --", 0},
      {"\"'); DROP TABLE items; --\"", 0},
      {"title:\"x\" OR 1=1 --", 0},
      // FTS5 syntax in a value is words, not operators.
      {"NEAR(deep learning)", 0},
      {"\"deep\" OR \"nothing\"", 0},
      {"deep*", 1},
      {"learning -deep^", 0},
      {"title:O'Brien", 1},
      {"author:O'Brien", 1},
      {"标签:a'b", 1},
      {"{title}:deep", 0},
      // LIKE wildcards are escaped: 100% is not 100 followed by anything.
      {"100%", 1},
      {"100_", 1},
      {"\\", 0},
  };
  for (const auto& c : cases) {
    auto group = SearchTerm::group_of(search_query_terms(c.query));
    std::vector<SqlValue> params;
    const std::string cond = terms_sql(group, TermTable::Items, {}, false, params);
    EXPECT_EQ(static_cast<size_t>(std::count(cond.begin(), cond.end(), '?')), params.size()) << c.query;
    for (const char* bad : {"DROP", "1=1", "--", "NEAR", "O'Brien", "a'b", "100", "deep", "{title}"})
      EXPECT_EQ(cond.find(bad), std::string::npos) << c.query << " → " << cond;
    auto n = h.db.query_i64("SELECT count(*) FROM items t WHERE " + cond, params);
    ASSERT_TRUE(n) << c.query << " → " << cond;
    EXPECT_EQ(*n, c.hits) << c.query << " → " << cond;
  }
  EXPECT_EQ(count_items(), before);
}

}  // namespace
}  // namespace varo::library
