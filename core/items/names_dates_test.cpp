/*
 * Checks the name and date parsers mostly through tables that pair an input text with the JSON
 * expected from it. The single-name and date tables use a null `want` for text that must be
 * rejected, while the list table gives the expected literals in order, with an empty list for
 * empty input. Objects are compared as parsed JSON, so member order plays no part.
 */
#include "core/items/names_dates.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo::items {
namespace {

using nlohmann::json;

TEST(PersonName, Table) {
  struct Case {
    const char* in;
    const char* want;  // JSON text, or nullptr
  };
  const Case cases[] = {
      {"Smith, John", R"({"family":"Smith","given":"John"})"},
      {"张三", R"({"literal":"张三"})"},
      {"John Ronald Tolkien", R"({"family":"Tolkien","given":"John Ronald"})"},
      {"Plato", R"({"literal":"Plato"})"},
      {",", nullptr},
      {"  ", nullptr},
      {"Smith，", R"({"family":"Smith"})"},
  };
  for (const auto& c : cases) {
    auto n = person_name_parse(c.in);
    if (!c.want)
      EXPECT_FALSE(n) << c.in;
    else {
      ASSERT_TRUE(n) << c.in;
      // ASSERT_TRUE above stops the test before an empty optional could be dereferenced here.
      EXPECT_EQ(*n, json::parse(c.want)) << c.in;
    }
  }
}

TEST(NameList, Table) {
  struct Case {
    const char* in;
    std::vector<const char*> literals;
  };
  // Several rows test the fallback to one literal: an organisation ending, a non-Han name, and
  // three single characters that can't be paired.
  const Case cases[] = {
      {"张三、李四", {"张三", "李四"}},  {"张 三", {"张三"}},      {"欧阳 修", {"欧阳修"}},
      {"张三 主编", {"张三"}},           {"张三 等编", {"张三"}},  {"北京大学 出版社", {"北京大学出版社"}},
      {"张三、Li  Si", {"张三、Li Si"}}, {"张 三 李", {"张三李"}}, {"", {}},
  };
  for (const auto& c : cases) {
    auto got = name_list_parse(c.in, true);
    // Must be an ASSERT, since the loop below indexes `literals` by the size of `got`.
    ASSERT_EQ(got.size(), c.literals.size()) << c.in;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], json({{"literal", c.literals[i]}})) << c.in;
  }
  // With `several` false the separators mean nothing and the text stays one literal.
  EXPECT_EQ(name_list_parse("张三、李四", false), std::vector<json>{json({{"literal", "张三、李四"}})});
}

TEST(CslNames, CopyKeepsOnlyNameMembers) {
  // The blank literal is dropped just like the unknown role, instead of being copied as an empty
  // name.
  auto n = csl_names_copy(json{{"family", "Doe"}, {"given", "J"}, {"role", "x"}, {"literal", " "}});
  EXPECT_EQ(*n, json({{"family", "Doe"}, {"given", "J"}}));
  auto long_name = csl_names_copy(json{{"literal", std::string(5000, 'a')}});
  EXPECT_EQ((*long_name)["literal"].get<std::string>().size(), 4096u);
  EXPECT_FALSE(csl_names_copy(json{{"role", "x"}}));
  EXPECT_FALSE(csl_names_copy(json("text")));
}

TEST(CslDate, Table) {
  struct Case {
    const char* in;
    const char* want;  // date-parts JSON, or nullptr
  };
  // Rejected rows differ from reduced ones: an impossible day or month gives nothing, while an
  // unreadable part leaves the year.
  const Case cases[] = {
      {"2020年3月5日", "[[2020,3,5]]"}, {"2020年春", "[[2020]]"},
      {"2020-02-30", nullptr},          {"2020-02-29", "[[2020,2,29]]"},
      {"2100-02-29", nullptr},          {"20200305", "[[2020,3,5]]"},
      {"5 March 2020", "[[2020,3,5]]"}, {"March 5, 2020", "[[2020,3,5]]"},
      {"Spring 2020", "[[2020]]"},      {"0999", nullptr},
      {"2020-ab", "[[2020]]"},          {"March", nullptr},
      {"2020/7", "[[2020,7]]"},         {"2024-05-01T10:00:00Z", "[[2024,5,1]]"},
      {"Sept 2021", "[[2021,9]]"},      {"2020-13", nullptr},
      {"published 1999", "[[1999]]"},
  };
  for (const auto& c : cases) {
    auto d = csl_date_parse(c.in);
    if (!c.want)
      EXPECT_FALSE(d) << c.in << " gave " << (d ? d->dump() : "");
    else {
      ASSERT_TRUE(d) << c.in;
      EXPECT_EQ((*d)["date-parts"], json::parse(c.want)) << c.in;
    }
  }
}

}  // namespace
}  // namespace varo::items
