/*
 * Checks the item record readers and the three text patterns against small JSON objects and
 * strings built in place. Each test states what a reader must return both for usable values and
 * for values of the wrong type, blank or absent, where the expected answer is nothing rather than
 * an error. The tests share no state, and the year cases build their records through one small
 * helper.
 */
#include "core/schema/item_meta.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <nlohmann/json.hpp>

namespace varo::schema {
namespace {

using json = nlohmann::json;

json issued(json v) { return json{{"csl", {{"issued", std::move(v)}}}}; }

// A number in "raw" is passed over and "literal" is tried (2015), but a "raw" string without a
// year ends the search even though "literal" holds 2014. 3000000000 gives nothing because it is
// above the int32_t maximum of 2147483647, and 20200101 because its run has eight digits, not
// four.
TEST(ItemMeta, YearFromDatePartsOrText) {
  struct C {
    json record;
    std::optional<int32_t> want;
  } cases[] = {
      {issued({{"date-parts", {{2019, 5}}}}), 2019},
      {issued({{"date-parts", {{"2019"}}}}), 2019},
      {issued({{"date-parts", {{"-44"}}}}), -44},
      // A word before the year: nothing, and "raw" is not tried.
      {issued({{"date-parts", {{"circa 2019"}}}, {"raw", "2019"}}), std::nullopt},
      {issued({{"date-parts", {{3000000000LL}}}}), std::nullopt},
      {issued({{"date-parts", {{true}}}}), std::nullopt},
      {issued({{"raw", "Spring 2020"}}), 2020},
      {issued({{"raw", "20200101"}}), std::nullopt},
      {issued({{"raw", "05/2018"}}), 2018},
      {issued({{"literal", "2017年"}}), 2017},
      {issued({{"raw", 2016}, {"literal", "in 2015"}}), 2015},
      {issued({{"raw", "no year"}, {"literal", "2014"}}), std::nullopt},
      {json{{"csl", "2019"}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(item_year(c.record), c.want) << c.record.dump();
}

TEST(ItemMeta, IdentifiersFromCslThenIds) {
  // The blank ISBN in csl must not stop the fallback, and within the list the number 1 and the
  // blank string are both skipped.
  json r = {{"csl", {{"DOI", " 10.1/x "}, {"ISBN", "  "}}}, {"ids", {{"isbn", {1, " ", "978-3"}}}}};
  EXPECT_EQ(item_doi(r), "10.1/x");
  EXPECT_EQ(item_isbn(r), "978-3");
  json s = {{"csl", "not an object"}, {"ids", {{"doi", "10.2/y"}, {"isbn", "978-1"}}}};
  EXPECT_EQ(item_doi(s), "10.2/y");
  EXPECT_EQ(item_isbn(s), std::nullopt);  // a single string is not a list
  EXPECT_EQ(csl_str(r, "DOI"), "10.1/x");
  EXPECT_EQ(csl_str(r, "ISBN"), std::nullopt);
}

TEST(ItemMeta, FieldText) {
  json o = {{"n", 42}, {"s", "  a "}, {"l", {3, " ", "b"}}, {"b", true}, {"blank", " "}};
  EXPECT_EQ(item_field_text(&o, "n"), "42");
  EXPECT_EQ(item_field_text(&o, "s"), "a");
  EXPECT_EQ(item_field_text(&o, "l"), "b");
  EXPECT_EQ(item_field_text(&o, "b"), std::nullopt);
  EXPECT_EQ(item_field_text(&o, "blank"), std::nullopt);
  EXPECT_EQ(item_field_text(&o, "missing"), std::nullopt);
  EXPECT_EQ(item_field_text(nullptr, "n"), std::nullopt);
}

TEST(ItemMeta, Patterns) {
  std::string ns, name, q;
  ASSERT_TRUE(RE2::FullMatch("{md:author?}", template_placeholder_pattern(), &ns, &name, &q));
  EXPECT_EQ(ns, "md");
  EXPECT_EQ(name, "author");
  EXPECT_EQ(q, "?");
  // The strings still hold "md" and "?" from the first match, so the empty results below show that
  // groups which took no part are cleared.
  ASSERT_TRUE(RE2::FullMatch("{searchTerms}", template_placeholder_pattern(), &ns, &name, &q));
  EXPECT_EQ(ns, "");
  EXPECT_EQ(name, "searchTerms");
  EXPECT_EQ(q, "");
  std::string hit;
  // The outer parentheses capture the whole match. The ISBN has 17 characters, a first digit, 15
  // in the middle and a last digit, so it sits at the upper limit of the pattern.
  EXPECT_TRUE(
      RE2::PartialMatch("ISBN 978-7-111-54742-6 页", "(" + isbn_candidate_pattern().pattern() + ")", &hit));
  EXPECT_EQ(hit, "978-7-111-54742-6");
  EXPECT_FALSE(RE2::PartialMatch("12-34", isbn_candidate_pattern()));
  for (const char* label : {"ISBN", "isbn-13:", "ISBN 10：", "Isbn13 :"})
    EXPECT_TRUE(RE2::FullMatch(label, isbn_label_pattern())) << label;
}

}  // namespace
}  // namespace varo::schema
