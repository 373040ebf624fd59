/*
 * Checks the record helpers against literal expected text and values. The derived-file tests cover
 * writing, strict reading and a full round trip through the stored and listing forms. The
 * remaining tests cover titles, type labels, fingerprints, identifiers and the single-line checks.
 * Comparing whole JSON strings pins member order and spacing as well as content.
 */
#include "core/schema/record_fns.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace varo::schema {
namespace {

using json = nlohmann::json;
using items::DerivedKind;

// Covers a kind with a language, one with a format and two with neither. The last entry's path has
// no file name, so its "name" must be present but empty.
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
  // No derived versions must still give a JSON array, which sidecars_read accepts as an empty
  // list.
  EXPECT_EQ(sidecars_json({}), "[]");
}

// The stored list is read back strictly: one faulty entry empties the whole list.
TEST(RecordFns, SidecarsReadBack) {
  const std::filesystem::path folder = "/lib/docs/report";
  // An empty `want` stands both for a valid empty list and for a rejected one, since sidecars_read
  // returns the same empty vector for either.
  struct Case {
    const char* name;
    const char* stored;
    std::vector<std::tuple<DerivedKind, std::string, std::string>> want;  // kind, extra, file name
  };
  // Accepted forms come first, then "[]", then inputs with one fault each. In the letter-case
  // entry the second object is valid on its own, so an empty result shows that one fault discards
  // its neighbours as well. The indexes 6, -1 and 1.0 probe the upper bound, the sign and the
  // number type separately.
  const std::vector<Case> cases = {
      {"translation and improved", R"([{"kind":"translation","lang":"fr","name":"r_fr.md"},{"kind":"improved","name":"r_improved.md"}])",
       {{DerivedKind::Translation, "fr", "r_fr.md"}, {DerivedKind::Improved, "", "r_improved.md"}}},
      {"kind as an index", R"([{"kind":3,"name":"r_lint.md"}])", {{DerivedKind::Lint, "", "r_lint.md"}}},
      {"export with its format, extra keys ignored", R"([{"kind":"export","format":"pdf","name":"r.pdf","x":1}])",
       {{DerivedKind::Export, "pdf", "r.pdf"}}},
      {"improved with a stray lang", R"([{"kind":"improved","lang":"zh","name":"r_improved.md"}])",
       {{DerivedKind::Improved, "", "r_improved.md"}}},
      {"empty list", "[]", {}},
      {"kind in other letter case", R"([{"kind":"Improved","name":"a"},{"kind":"summary","name":"b"}])", {}},
      {"index past the kinds", R"([{"kind":6,"name":"a"}])", {}},
      {"negative index", R"([{"kind":-1,"name":"a"}])", {}},
      {"fractional index", R"([{"kind":1.0,"name":"a"}])", {}},
      {"translation without lang", R"([{"kind":"translation","name":"a"}])", {}},
      {"export with a numeric format", R"([{"kind":"export","format":1,"name":"a"}])", {}},
      {"missing name", R"([{"kind":"summary"}])", {}},
      {"repeated name", R"([{"kind":"summary","name":"a","name":"b"}])", {}},
      {"repeated kind", R"([{"kind":"summary","kind":"lint","name":"a"}])", {}},
      {"name not text", R"([{"kind":"summary","name":7}])", {}},
      {"not an array", R"({"kind":"summary","name":"a"})", {}},
      {"element not an object", R"(["a"])", {}},
      {"not JSON", "[{", {}},
  };
  for (const auto& c : cases) {
    // Adds the case name to failure messages, which would otherwise show only the shared line in
    // the loop.
    SCOPED_TRACE(c.name);
    const auto got = sidecars_read(c.stored, folder);
    // ASSERT rather than EXPECT, because the loop below indexes `want` by positions in `got`. A
    // mismatch ends the whole test, so later cases are not run.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, std::get<0>(c.want[i]));
      EXPECT_EQ(got[i].extra, std::get<1>(c.want[i]));
      // The stored text holds only the name; the expected path is that name joined to the folder
      // passed in.
      EXPECT_EQ(got[i].path, folder / std::get<2>(c.want[i]));
    }
  }
  // Stored and read back, then listed with paths.
  const std::vector<items::DerivedFile> files = {{DerivedKind::Translation, "fr", folder / "r_fr.md"},
                                                 {DerivedKind::Export, "pdf", folder / "r.pdf"}};
  // The round trip works because both files lie directly in `folder`: storing drops the directory
  // and reading puts the same one back.
  EXPECT_EQ(sidecars_listing(sidecars_read(sidecars_json(files), folder)).dump(),
            R"([{"kind":"translation","lang":"fr","path":"/lib/docs/report/r_fr.md"},)"
            R"({"kind":"export","format":"pdf","path":"/lib/docs/report/r.pdf"}])");
}

TEST(RecordFns, TitlesLabelsAndFingerprints) {
  // The nested braces build {"csl":{"title":...}}, since nlohmann::json turns a list of pairs that
  // begin with a string into an object.
  EXPECT_EQ(csl_title(json{{"csl", {{"title", "  T  "}}}}), "T");
  // A title of spaces is empty after trimming and counts as no title, just like the numeric one
  // below.
  EXPECT_EQ(csl_title(json{{"csl", {{"title", "   "}}}}), std::nullopt);
  EXPECT_EQ(csl_title(json{{"csl", {{"title", 3}}}}), std::nullopt);
  EXPECT_EQ(item_type_label("journalArticle"), "期刊论文");
  // An unknown name comes back as given; here only the case of the first letter differs from a
  // known type.
  EXPECT_EQ(item_type_label("JournalArticle"), "JournalArticle");

  // Both texts hold the same data with members in a different order at each depth. The array keeps
  // its order in both, because array order is part of the value.
  json a = json::parse(R"({"b":1,"a":{"y":2,"x":[3,{"q":1,"p":2}]}})");
  json b = json::parse(R"({"a":{"x":[3,{"p":2,"q":1}],"y":2},"b":1})");
  EXPECT_EQ(json_fingerprint(a), json_fingerprint(b));
  EXPECT_EQ(json_fingerprint(a).size(), 8u);
  // Changes one nested-free member from 1 to 2, so the difference in fingerprints comes from a
  // value and not from member order.
  b["b"] = 2;
  EXPECT_NE(json_fingerprint(a), json_fingerprint(b));
  // Sorted members would give the same order for these three names, so the text checks names,
  // values and compact form.
  EXPECT_EQ(saved_search_cond_json("title", "contains", "x").dump(),
            R"({"field":"title","op":"contains","value":"x"})");
}

TEST(RecordFns, IdentifiersWithoutScheme) {
  auto doi = ident_parse_any("10.1000/xyz");
  // Stops the test when nothing was parsed, since the next line dereferences the optional.
  ASSERT_TRUE(doi);
  EXPECT_EQ(doi->kind, items::IdentKind::Doi);
  auto isbn = ident_parse_any("978-7-111-54742-6");
  ASSERT_TRUE(isbn);
  EXPECT_EQ(isbn->kind, items::IdentKind::Isbn);
  // Text that matches none of the tried identifier forms gives an empty optional.
  EXPECT_FALSE(ident_parse_any("hello"));
}

TEST(RecordFns, SingleLineChecks) {
  // `heading` and `unsafe` differ only in the two line-break rows: "a\nb" and "a\rb" are no
  // headings, yet do not fit on one line. "#tag" is neither, because a letter follows the "#".
  struct C {
    const char* text;
    bool heading, unsafe;
  } cases[] = {
      {"#tag", false, false}, {"# Title", true, true}, {"##", true, true},      {"#", true, true},
      {"a\nb", false, true},  {"a\rb", false, true},   {"plain", false, false}, {"#\u3000x", true, true},
  };
  for (const auto& c : cases) {
    // The text is streamed into the message so that a failing row can be identified.
    EXPECT_EQ(looks_like_heading(c.text), c.heading) << c.text;
    EXPECT_EQ(single_line_unsafe(c.text), c.unsafe) << c.text;
  }
}

}  // namespace
}  // namespace varo::schema
