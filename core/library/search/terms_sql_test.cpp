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

}  // namespace
}  // namespace varo::library
