/*
 * Checks the candidate writers through small literal inputs: which write wins, what cleaning
 * removes, where the limits cut, and which inputs leave a field unset.
 */
#include "core/meta/candidate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::meta {
namespace {

using nlohmann::json;

TEST(CandidateWriters, FirstWriterWinsAndCleaning) {
  MetaCandidate c;
  candidate_set_field(c, "title", std::string("short"));
  candidate_set_field(c, "title", std::string("a much longer title"));
  EXPECT_EQ(c.csl["title"], "short");

  candidate_set_field(c, "abstract", std::string("<p>one</p><p>two</p>"));
  EXPECT_EQ(c.csl["abstract"], "one two");
  MetaCandidate d;
  candidate_set_field(d, "title", std::string("a < b"));
  EXPECT_EQ(d.csl["title"], "a < b");
  // Blank text must not create the field, or it would block later writers.
  candidate_set_field(d, "note", std::string("   "));
  EXPECT_FALSE(d.has("note"));

  MetaCandidate e;
  candidate_set_field(e, "title", std::string(5000, 'a'));
  EXPECT_EQ(e.csl["title"].get<std::string>().size(), 4096u);
  std::string wide;
  // Each character takes 3 bytes, so 4096 bytes hold 1365 whole ones (4095 bytes); the cut must
  // not split the next.
  for (int i = 0; i < 2000; ++i) wide += "字";
  candidate_set_field(e, "container-title", wide);
  EXPECT_EQ(e.csl["container-title"].get<std::string>().size(), 1365u * 3);
}

TEST(CandidateWriters, ListsPagesTypesAndNames) {
  MetaCandidate c;
  // Splitting yields five pieces, four of them the same word in different case.
  list_field_set(c, "keyword", split_values({"Alpha,ALPHA;alpha", "aLpHa", "beta"}, {",", ";"}));
  EXPECT_EQ(c.csl["keyword"], "Alpha, beta");
  list_field_set(c, "keyword", {"gamma"});
  EXPECT_EQ(c.csl["keyword"], "Alpha, beta");

  MetaCandidate i;
  // The last value has nine digits once its hyphens are gone and is refused; the second shows that
  // hyphens are optional.
  list_field_set(i, "ISSN", {"1234-567X", "12345678", "123-456-789"});
  EXPECT_EQ(i.csl["ISSN"], "1234-567X, 12345678");

  MetaCandidate p;
  candidate_set_page(p, std::string("12"), std::string("12"));
  EXPECT_EQ(p.csl["page"], "12");
  MetaCandidate q;
  // The first page is over the length limit, and the usable last page must not replace it.
  candidate_set_page(q, std::string(25, '1'), std::string("3"));
  EXPECT_FALSE(q.has("page"));
  MetaCandidate r;
  candidate_set_page(r, std::string(" 5 "), std::string("9"));
  EXPECT_EQ(r.csl["page"], "5-9");

  MetaCandidate t;
  // Type names are case-sensitive, and the refused one leaves the slot open.
  candidate_set_type(t, "Webpage");
  EXPECT_FALSE(t.item_type);
  candidate_set_type(t, "webpage");
  EXPECT_EQ(t.item_type, std::optional<std::string>("webpage"));

  MetaCandidate n;
  // The leading space and capitals show that addresses are recognised after trimming and in any
  // case. Nothing is stored, so the next call can still fill the field.
  candidate_set_authors(n, {"https://example.com/u/1", " HTTP://x.org/y"});
  EXPECT_FALSE(n.has("author"));
  candidate_set_authors(n, {"Smith, John", "张三"});
  EXPECT_EQ(n.csl["author"], json::parse(R"([{"family":"Smith","given":"John"},{"literal":"张三"}])"));

  EXPECT_TRUE(digits_of_length("", 0));
  EXPECT_FALSE(digits_of_length("12a", 3));
  EXPECT_EQ(text_split_any("张三; 等 ;李四", {";"}), (std::vector<std::string>{"张三", "李四"}));
  EXPECT_EQ(title_compare_key(std::string(" A b\tC ")), std::optional<std::string>("abc"));
}

}  // namespace
}  // namespace varo::meta
