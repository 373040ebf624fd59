/*
 * Checks the matching on a table of texts and queries, then walks one bar through stepping,
 * changes of query and texts, closing and reopening. The second test is a single sequence, so each
 * expectation depends on the steps before it.
 */
#include "desktop/find_bar.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

TEST(FindBar, HitsIgnoreCaseAndCountInUtf16) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::string query;
    std::vector<FindHit> hits;
  };
  // Each expected hit is text index, start and length in UTF-16 units. The emoji takes two units,
  // so "ab" after it starts at 2; an invalid byte counts as one, which makes that hit 3 long.
  const Case cases[] = {
      {"ascii case", {"A word, WORD and Words"}, "word", {{0, 2, 4}, {0, 8, 4}, {0, 17, 4}}},
      {"accented capitals", {"ÄRGER ärger"}, "äRg", {{0, 0, 3}, {0, 6, 3}}},
      {"chinese", {"资料库里的资料", "没有"}, "资料", {{0, 0, 2}, {0, 5, 2}}},
      {"after a surrogate pair", {"😀ab"}, "AB", {{0, 2, 2}}},
      {"hits do not overlap", {"aaaa"}, "aa", {{0, 0, 2}, {0, 2, 2}}},
      {"reading order over texts", {"x", "bx", "", "xx"}, "x", {{0, 0, 1}, {1, 1, 1}, {3, 0, 1}, {3, 1, 1}}},
      {"empty query", {"abc"}, "", {}},
      {"longer than the text", {"ab"}, "abc", {}},
      {"invalid bytes match only themselves",
       {"a\xff"
        "b",
        "a?b"},
       "a\xff"
       "b",
       {{0, 0, 3}}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_hits(c.texts, c.query), c.hits) << c.name;
}

TEST(FindBar, StepsWrapAndAQueryChangeKeepsThePlace) {
  FindBar bar;
  EXPECT_FALSE(find_step(bar, true)) << "closed";
  bar.query = "ab";
  find_open(bar, {"ab ab", "x", "AB"});
  ASSERT_TRUE(bar.open);
  ASSERT_EQ(bar.hits.size(), 3u);
  EXPECT_EQ(find_count_text(bar), "第 1 / 3 处");
  EXPECT_TRUE(find_step(bar, false));
  EXPECT_EQ(bar.current, 2u) << "backwards from the first wraps to the last";
  EXPECT_TRUE(find_step(bar, true));
  EXPECT_EQ(bar.current, 0u) << "forwards from the last wraps to the first";
  EXPECT_TRUE(find_step(bar, true));
  EXPECT_EQ(bar.current, 1u);

  // A changed query keeps the reader where they were: the first hit at or
  // after the current one.
  find_set_query(bar, "AB");
  EXPECT_EQ(bar.current, 1u);
  // The current hit was the second "ab" at start 3. The hits for "b" start at 1 and 4 in that
  // text, so the one at 4, index 1, is the first not before it.
  find_set_query(bar, "b");
  ASSERT_EQ(bar.hits, (std::vector<FindHit>{{0, 1, 1}, {0, 4, 1}, {2, 1, 1}}));
  EXPECT_EQ(bar.current, 1u);
  EXPECT_TRUE(find_step(bar, true));
  EXPECT_EQ(bar.current, 2u);
  // The page's texts change: past the last hit goes back to the first.
  find_set_texts(bar, {"ab"});
  EXPECT_EQ(bar.current, 0u);

  find_set_query(bar, "zz");
  EXPECT_EQ(find_count_text(bar), "没找到");
  EXPECT_FALSE(find_step(bar, true));
  find_set_query(bar, "");
  EXPECT_EQ(find_count_text(bar), "");

  find_set_query(bar, "ab");
  find_close(bar);
  EXPECT_FALSE(bar.open);
  EXPECT_FALSE(find_step(bar, true));
  find_open(bar, {"xab"});
  EXPECT_EQ(bar.query, "ab") << "the query stays for the next opening";
  EXPECT_EQ(bar.hits, (std::vector<FindHit>{{0, 1, 2}}));
}

}  // namespace
}  // namespace varo_desktop
