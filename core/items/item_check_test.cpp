/*
 * Runs whole records through item_record_check and compares the findings as short code:field
 * strings, so their order is pinned as well as their content. The first test covers the
 * record-wide and per-type checks; the second places rating values in an otherwise complete book
 * and then calls item_rating_check directly. Expected messages are exact Chinese texts, so a
 * change to a message or a field label has to be made here too.
 */
#include "core/items/item_check.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::items {
namespace {

using json = nlohmann::json;

// A compliant record of `type` with `csl` and, when given, `ext`.
json record(const char* type, const char* csl, const char* ext = nullptr) {
  // The schema tag and id are the same in each record, so differences between cases come from
  // type, csl and ext. A null type leaves the member out altogether, which is how the case without
  // a type is made.
  json r{{"schema", "varo.item/1"}, {"id", "AAAA2222"}, {"csl", json::parse(csl)}};
  if (type) r["type"] = type;
  if (ext) r["ext"] = json::parse(ext);
  return r;
}

// Joins code and field with a colon. A finding about the whole record has an empty field and so
// ends in the colon, as in "invalid_item:".
std::vector<std::string> codes_fields(const ItemCheckReport& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.code + ":" + f.field);
  return out;
}

// The outer object is left open on purpose: a case appends "}" to use it as it is, or
// ",\"language\":…}" to add members. Used alone it does not parse.
const char* kArticle =
    R"({"title":"T","container-title":"J","issued":{"date-parts":[[2020]]},"author":[{"family":"A"}])";

// In the identifier case the ISSN text splits at the full-width semicolon and the comma; the blank
// piece and the repeated good number add nothing, so "bad" gives the single ISSN finding.
// 1234-5679 passes its check digit: the weighted sum is 112, 112 mod 11 is 2, and 11 - 2 = 9.
TEST(ItemRecordCheck, FindingsByStepAndOrder) {
  struct Case {
    const char* name;
    json record;
    std::vector<std::string> findings;
    bool covered;
  } cases[] = {
      {"complete", record("journalArticle", (std::string(kArticle) + "}").c_str()), {}, true},
      {"blank required and soft fields",
       record("journalArticle", R"({"title":"  "})"),
       {"missing_hard:title", "missing_soft:container-title", "missing_soft:issued", "missing_soft:author"},
       true},
      {"wrong shape is reported once, not as missing",
       record("journalArticle",
              R"({"title":"T","container-title":"J","issued":{"date-parts":[[2020]]},"author":"x"})"),
       {"invalid_value:author"},
       true},
      {"no type: record-wide checks only",
       record(nullptr, R"({"title":"T","zotero-only":"z"})", "[1]"),
       {"invalid_item:", "unknown_field:", "invalid_value:ext"},
       false},
      {"type without a field table", record("document", R"({})"), {}, false},
      {"fields outside the type, retained and unknown extension keys",
       record("journalArticle", (std::string(kArticle) + R"(,"ISBN":"9780262033848"})").c_str(),
              R"({"retained":{"a":1},"mystery":"x","rating":{"value":4,"scale":5}})"),
       {"field_not_in_type:ISBN", "field_not_in_type:mystery", "field_not_in_type:rating"},
       true},
      {"languages and identifiers",
       record(
           "journalArticle",
           (std::string(kArticle) + R"(,"language":"English","ISSN":"1234-5679；bad, ,1234-5679"})").c_str()),
       // Registry order: ISSN comes before language.
       {"ident_unrecognized:ISSN", "language_not_bcp47:language"},
       true},
      {"unrecognised language",
       record("journalArticle", (std::string(kArticle) + R"(,"language":"qqqqqqqq-zzz"})").c_str()),
       {"language_unrecognized:language"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto report = item_record_check(c.record);
    EXPECT_EQ(codes_fields(report), c.findings);
    EXPECT_EQ(report.covered, c.covered);
    // The version is expected even when covered is false, so a report without a type still tells
    // which schema it was made with.
    EXPECT_FALSE(report.schema_version.empty());
  }

  // A title of two spaces counts as absent. It is the one required field among the four findings,
  // hence one error and three warnings.
  const auto missing = item_record_check(record("journalArticle", R"({"title":"  "})"));
  EXPECT_EQ(missing.findings[0].message, "期刊论文必须有「标题」");
  EXPECT_EQ(missing.findings[1].message, "期刊论文缺「期刊」");
  EXPECT_EQ(findings_count(missing.findings, FindingLevel::Error), 1u);
  EXPECT_EQ(findings_count(missing.findings, FindingLevel::Warning), 3u);
  EXPECT_EQ(findings_count({}, FindingLevel::Error), 0u);
  const auto lang = item_record_check(
      record("journalArticle",
             (std::string(kArticle) + R"(,"language":"English","ISSN":"1234-5679；bad"})").c_str()));
  EXPECT_EQ(lang.findings[0].message, "「ISSN」bad：认不出这个标识");
  EXPECT_EQ(lang.findings[1].message, "「语言」English：应写成 en");
  EXPECT_EQ(finding_json(lang.findings[1]), (json{{"level", "warning"},
                                                  {"code", "language_not_bcp47"},
                                                  {"field", "language"},
                                                  {"message", "「语言」English：应写成 en"}}));
}

TEST(ItemRecordCheck, StructValuesAndRatings) {
  struct Case {
    const char* rating;
    std::optional<std::string> problem;
  } cases[] = {
      {R"({"value":4.5,"scale":5,"count":"12"})", std::nullopt},
      {R"({"value":6,"scale":0})", "「评分」评分的满分要大于 0"},
      {R"({"value":6,"scale":5})", "「评分」评分 6 不在 0 到 5 之间"},
      {R"({"value":4,"scale":5,"count":-1})", "「评分」评价人数不能是负数"},
      {R"({"value":"4","scale":"5","count":"-1"})", "「评分」子键 count 的值不对"},
      {R"({"value":4,"scale":5,"stars":1})", "「评分」多了认不得的子键 stars"},
      {R"({"scale":5})", "「评分」缺子键 value"},
      {R"([4,5])", "「评分」应是一个对象"},
  };
  // The book around the rating has its other fields filled in, so a problem reported for "rating"
  // comes from the value under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rating);
    const auto report =
        item_record_check(record("book",
                                 R"({"title":"B","issued":{"date-parts":[[2020]]},"publisher":"P",)"
                                 R"("author":[{"literal":"X"}],"ISBN":"9780262033848"})",
                                 (std::string(R"({"rating":)") + c.rating + "}").c_str()));
    // Stays none when no finding names the rating, which is what the first case expects. The count
    // "12" is accepted there as text, while "-1" as text already fails the kind check and never
    // gets the message about negative numbers.
    std::optional<std::string> got;
    for (const auto& f : report.findings)
      if (f.field == "rating") got = f.message;
    EXPECT_EQ(got, c.problem);
  }
  // A negative count is the rating rule's when it is a number of the right kind.
  EXPECT_EQ(item_rating_check("rating", json{{"value", 4}, {"scale", 5}, {"count", -1}}),
            "评价人数不能是负数");
  // Value 6 is also outside 0 to 0, so this pins that the scale is judged before the range.
  EXPECT_EQ(item_rating_check("rating", json{{"value", 6}, {"scale", 0}}), "评分的满分要大于 0");
  // The same numbers under another struct id give no problem: the rule is picked by the id, not by
  // the members present.
  EXPECT_EQ(item_rating_check("money", json{{"value", 6}, {"scale", 0}}), std::nullopt);
}

}  // namespace
}  // namespace varo::items
