/*
 * Checks the summary reader, the list reader and the trimming with small JSON texts. Accepted
 * entries are compared field by field, refused ones by their exact message, and the list only by
 * size or by whether it throws.
 */
#include "desktop/records/recipe_summary.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/records/json_read.h"
#include "desktop/records/records.h"

namespace varo_desktop::records {
namespace {

TEST(RecipeSummary, ReadsEntriesAndRefusesBadOnes) {
  auto r = recipe_summary_read(nlohmann::json::parse(R"({"name":"周报","source":"user"})"));
  EXPECT_EQ(r.name, "周报");
  EXPECT_FALSE(r.title);
  EXPECT_EQ(r.description, "");
  EXPECT_EQ(r.source, RecipeSource::User);
  // The title loses an ideographic and a no-break space along with the plain ones, while name and
  // description keep theirs. The unlisted `steps` is ignored.
  r = recipe_summary_read(nlohmann::json::parse(
      R"({"name":"  周报 ","title":"\u3000 每周 \u00a0","description":" 原样 ","source":"cloud","steps":[]})"));
  EXPECT_EQ(r.name, "  周报 ");  // kept with its spaces
  EXPECT_EQ(r.title, "每周");
  EXPECT_EQ(r.description, " 原样 ");
  EXPECT_EQ(r.source, RecipeSource::Cloud);
  EXPECT_FALSE(
      recipe_summary_read(nlohmann::json::parse(R"({"name":"a","title":"  ","source":"builtin"})")).title);
  // Source words are case-sensitive, so "Builtin" is unknown. The entry with both a blank name and
  // an unknown source fixes the order of those two checks.
  struct Bad {
    const char* entry;
    const char* text;
  } bad[] = {
      {R"({"name":"a","source":"Builtin"})", "认不出的来源：Builtin"},
      {R"({"name":"a"})", "missing field `source`"},
      {R"({"source":"user"})", "missing field `name`"},
      {R"({"name":" \u3000","source":"user"})", "编排没有名字"},
      {R"({"name":" ","source":"elsewhere"})", "认不出的来源：elsewhere"},
      {R"({"name":"a","source":"user","description":null})", "invalid type: null, expected a string"},
      {R"({"name":"a","source":"user","name":"b"})", "duplicate field `name`"},
      {R"([1])", "invalid type: sequence, expected struct RecipeSummary"},
  };
  for (const auto& b : bad) {
    // Stays empty if nothing is thrown, which matches none of the expected texts.
    std::string got;
    try {
      recipe_summary_read(rd::parse_keeping_duplicates(b.entry));
    } catch (const ReadError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, b.text) << b.entry;
  }
  // A list without `recipes` is an error, while an empty one is a valid answer with no entries.
  EXPECT_THROW(recipe_list_read(R"({"other":[]})"), ReadError);
  EXPECT_EQ(recipe_list_read(R"({"recipes":[]})").size(), 0u);
  EXPECT_THROW(recipe_list_read(R"({"recipes":[{"name":"a","source":"user"},{"name":"b"}]})"), ReadError);
  // Only the ends are trimmed: the space between x and y stays. Text made of white space alone
  // gives an empty string.
  EXPECT_EQ(unicode_trim("\xE3\x80\x80 x y\t\xE2\x80\xA9"), "x y");
  EXPECT_EQ(unicode_trim("中文"), "中文");
  EXPECT_EQ(unicode_trim(" \xC2\xA0"), "");
}

}  // namespace
}  // namespace varo_desktop::records
