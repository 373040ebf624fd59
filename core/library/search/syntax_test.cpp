/*
 * Checks the search language with tables of inputs and expected results, from whole queries down
 * to the field names, quotes, year ranges and time spans. Each table loop prints the input on
 * failure, so a broken row can be found at once. New syntax rules are best covered by adding a row
 * to the matching table.
 */
#include "core/library/search/syntax.h"

#include <gtest/gtest.h>

namespace varo::library {
namespace {

// The member order matters, because the rows below fill it by position: kind, text, negated,
// phrase. A row that leaves out the flags expects both to be false.
struct Want {
  TermKind kind;
  std::string text;
  bool negated = false;
  bool phrase = false;
};

TEST(SearchSyntax, QueriesBecomeTerms) {
  struct Case {
    const char* query;
    std::vector<Want> want;
  } cases[] = {
      {"机器学习 -综述", {{TermKind::any, "机器学习"}, {TermKind::any, "综述", true}}},
      {"title:\"deep learning\" survey",
       {{TermKind::title, "deep learning", false, true}, {TermKind::any, "survey"}}},
      {"标签：待读", {{TermKind::tag, "待读"}}},
      {"AUTHOR:Smith", {{TermKind::creator, "Smith"}}},
      {"作者：", {{TermKind::any, "作者："}}},
      {"year:19", {{TermKind::any, "year:19"}}},
      {"year:2021..2019", {{TermKind::any, "year:2021..2019"}}},
      {"foo:bar", {{TermKind::any, "foo:bar"}}},
      {"\"open quote runs on", {{TermKind::any, "open quote runs on", false, true}}},
      {"-", {{TermKind::any, "-"}}},
      {"\"\"", {}},
      {"   ", {}},
      {"-\u201C中文 短语\u201D", {{TermKind::any, "中文 短语", true, true}}},
      {"a\"b c", {{TermKind::any, "a\"b"}, {TermKind::any, "c"}}},
      {"Title:深度学习 -作者：张三 摘要:\u201C图 神经\u201D",
       {{TermKind::title, "深度学习"},
        {TermKind::creator, "张三", true},
        {TermKind::abstract, "图 神经", false, true}}},
      // A quote inside a word is an ordinary character; one after a known
      // field's colon opens a phrase.
      {"标签:\"待 读\" x\"y", {{TermKind::tag, "待 读", false, true}, {TermKind::any, "x\"y"}}},
      {"foo:\"a b\"", {{TermKind::any, "foo:\"a"}, {TermKind::any, "b\""}}},
      {"年：2019..2021 -year:..2010", {{TermKind::year, "2019..2021"}, {TermKind::year, "..2010", true}}},
      {"机器\u3000学习", {{TermKind::any, "机器"}, {TermKind::any, "学习"}}},
      {"分类:论文 类型:book 刊名:Nature 出版社:X 摘要:y",
       {{TermKind::collection, "论文"},
        {TermKind::type, "book"},
        {TermKind::container, "Nature"},
        {TermKind::publisher, "X"},
        {TermKind::abstract, "y"}}},
  };
  for (const auto& c : cases) {
    auto got = search_query_terms(c.query);
    // An assertion rather than an expectation, since the loop below indexes want by the size of
    // got and would run past its end if extra terms came back.
    ASSERT_EQ(got.size(), c.want.size()) << c.query;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind) << c.query;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.query;
      EXPECT_EQ(got[i].negated, c.want[i].negated) << c.query;
      EXPECT_EQ(got[i].phrase, c.want[i].phrase) << c.query;
    }
  }
  auto y = search_query_terms("year:2019..2021");
  ASSERT_EQ(y.size(), 1u);
  EXPECT_EQ(y[0].kind, TermKind::year);
  EXPECT_EQ(y[0].year_lo, 2019);
  EXPECT_EQ(y[0].year_hi, 2021);
  EXPECT_TRUE(search_query_terms("分类:x")[0].subcollections);
  auto toks = search_query_parse("ab  cd");
  // Two letters and two spaces come before "cd", so it starts at byte 4.
  EXPECT_EQ(toks[1].second.start, 4u);
  // Offsets are bytes of the UTF-8 text; the token keeps its sign and quotes.
  auto cjk = search_query_parse("机器 -\"深 度\"");
  ASSERT_EQ(cjk.size(), 2u);
  // Two characters of three bytes each and one space put the minus sign at byte 7.
  EXPECT_EQ(cjk[1].second.start, std::string("机器 ").size());
  EXPECT_EQ(cjk[1].second.text, "-\"深 度\"");
  auto years = search_query_terms("年：2019..2021");
  ASSERT_EQ(years.size(), 1u);
  EXPECT_EQ(years[0].year_lo, 2019);
  EXPECT_EQ(years[0].year_hi, 2021);
}

TEST(SearchSyntax, FieldVocabulary) {
  struct Case {
    const char* name;
    int code;
  } codes[] = {{"作者", 0},
               {"AuThOr", 0},
               {"作 者", kNoSearchField},
               {"journal", 2},
               {"刊名", 2},
               {"年", 6},
               {"YEAR", 6},
               {"分类", 8},
               {"", kNoSearchField},
               {"authors", kNoSearchField}};
  // Covers folding of ASCII case, a space inside a name, the empty name and a longer word that
  // merely begins with a field name.
  for (const auto& c : codes) EXPECT_EQ(search_field_code(c.name), c.code) << c.name;
  struct Unq {
    const char* value;
    std::string text;
    bool quoted;
  } unq[] = {{"\u201C图神经网络\u201D", "图神经网络", true},
             {"\"open only", "open only", true},
             {"close only\"", "close only\"", false},
             {"\"  padded  \"", "padded", true},
             {"plain", "plain", false}};
  // A closing quote alone does not make a value quoted, and padding is trimmed only inside quotes.
  for (const auto& c : unq) EXPECT_EQ(search_unquote(c.value), std::make_pair(c.text, c.quoted)) << c.value;
  // The value is empty once its quotes are gone, so there is no term even though the field code is
  // valid.
  EXPECT_FALSE(search_field_term("\"\"", 1));
  auto t = search_field_term("\u201Cdeep\u201D", 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->value, "deep");
  EXPECT_EQ(t->field, 1);
  EXPECT_TRUE(t->quoted);
}

TEST(SearchSyntax, YearRangesAndDurations) {
  using R = std::optional<std::pair<std::optional<int32_t>, std::optional<int32_t>>>;
  // A single year fills both bounds, while an open side is expected as an empty optional.
  struct Case {
    const char* text;
    R want;
  } cases[] = {{"2019", std::make_pair(2019, 2019)},
               {"2019..2021", std::make_pair(2019, 2021)},
               {"..2010", std::make_pair(std::nullopt, 2010)},
               {"2020..", std::make_pair(2020, std::nullopt)},
               {"..", std::nullopt},
               {"", std::nullopt},
               {"19..2020", std::nullopt},
               {"2021..2019", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(year_range_parse(c.text), c.want) << c.text;
  // This moment lies in November 2023 in any time zone, which fixes the limits below: 2022y lands
  // in year 1 and passes, 2024y lands before it and is refused.
  int64_t now = 1'700'000'000;
  // Besides malformed text, the rows hold spans that pass the digit checks but are too long, and
  // one number of twenty digits that must be refused before it is converted.
  for (const char* bad : {"0d", "d", "3x", "", "-1d", "999999999w", "999999999d", "999999999m", "999999999y",
                          "2024y", "24289m", "105600w", "739200d", "99999999999999999999d"})
    EXPECT_FALSE(added_within_cutoff(bad, now)) << bad;
  // The longest spans that still end inside the calendar.
  for (const char* good : {"2022y", "24264m", "105400w", "738000d"})
    EXPECT_TRUE(added_within_cutoff(good, now)) << good;
  // The unit is read without regard to case, and two weeks subtract the same 14 days.
  EXPECT_EQ(added_within_cutoff("2W", now), added_within_cutoff("14d", now));
  // The longer span must give the earlier cutoff.
  EXPECT_LT(*added_within_cutoff("1y", now), *added_within_cutoff("11m", now));
  EXPECT_TRUE(term_matches_all(SearchTerm::group_of({})));
  EXPECT_FALSE(term_matches_all(SearchTerm::group_of({}, true)));
  // One member that matches everything is enough for an "any" group, although the plain term
  // beside it does not.
  EXPECT_TRUE(term_matches_all(SearchTerm::group_of({SearchTerm::group_of({}), SearchTerm{}}, true)));
}

}  // namespace
}  // namespace varo::library
