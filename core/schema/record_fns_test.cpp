#include "core/schema/record_fns.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo::schema {
namespace {

using json = nlohmann::json;
using items::DerivedKind;

TEST(RecordFns, SidecarsText) {
  std::vector<items::DerivedFile> s = {
      {DerivedKind::Translation, "en", "/lib/docs/d/a/a.en.md"},
      {DerivedKind::T2s, "", "/lib/docs/d/a/a_t2s.md"},
      {DerivedKind::Export, "pdf", "/lib/docs/d/a/a.pdf"},
      {DerivedKind::Summary, "", "/"},
  };
  EXPECT_EQ(sidecars_json(s),
            R"([{"kind":"translation","lang":"en","name":"a.en.md"},{"kind":"simplified","name":"a_t2s.md"},)"
            R"({"kind":"export","format":"pdf","name":"a.pdf"},{"kind":"summary","name":""}])");
  EXPECT_EQ(sidecars_json({}), "[]");
}

TEST(RecordFns, TitlesLabelsAndFingerprints) {
  EXPECT_EQ(csl_title(json{{"csl", {{"title", "  T  "}}}}), "T");
  EXPECT_EQ(csl_title(json{{"csl", {{"title", "   "}}}}), std::nullopt);
  EXPECT_EQ(csl_title(json{{"csl", {{"title", 3}}}}), std::nullopt);
  EXPECT_EQ(item_type_label("journalArticle"), "期刊论文");
  EXPECT_EQ(item_type_label("JournalArticle"), "JournalArticle");

  json a = json::parse(R"({"b":1,"a":{"y":2,"x":[3,{"q":1,"p":2}]}})");
  json b = json::parse(R"({"a":{"x":[3,{"p":2,"q":1}],"y":2},"b":1})");
  EXPECT_EQ(json_fingerprint(a), json_fingerprint(b));
  EXPECT_EQ(json_fingerprint(a).size(), 8u);
  b["b"] = 2;
  EXPECT_NE(json_fingerprint(a), json_fingerprint(b));
  EXPECT_EQ(saved_search_cond_json("title", "contains", "x").dump(),
            R"({"field":"title","op":"contains","value":"x"})");
}

TEST(RecordFns, IdentifiersWithoutScheme) {
  auto doi = ident_parse_any("10.1000/xyz");
  ASSERT_TRUE(doi);
  EXPECT_EQ(doi->kind, items::IdentKind::Doi);
  auto isbn = ident_parse_any("978-7-111-54742-6");
  ASSERT_TRUE(isbn);
  EXPECT_EQ(isbn->kind, items::IdentKind::Isbn);
  EXPECT_FALSE(ident_parse_any("hello"));
}

TEST(RecordFns, SingleLineChecks) {
  struct C {
    const char* text;
    bool heading, unsafe;
  } cases[] = {
      {"#tag", false, false}, {"# Title", true, true}, {"##", true, true},      {"#", true, true},
      {"a\nb", false, true},  {"a\rb", false, true},   {"plain", false, false}, {"#\u3000x", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(looks_like_heading(c.text), c.heading) << c.text;
    EXPECT_EQ(single_line_unsafe(c.text), c.unsafe) << c.text;
  }
}

}  // namespace
}  // namespace varo::schema
