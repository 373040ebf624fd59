/*
 * Feeds small TOML texts to the two rule parsers and the format probe, and checks the records or
 * the messages that come back. Failing inputs are kept in tables of text and expected message
 * part, so a new one needs only a new row. The other tests read one larger text and look at the
 * fields where several written forms are allowed or a default applies.
 */
#include "core/siterule/rule_file.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::siterule {
namespace {

// Holds the required top-level keys except detect, so a text built on it has to add detect itself.
// It ends before any table header, which lets a test append further top-level keys such as
// priority; after a header like [source] they would belong to that table.
const std::string kRuleFileHead =
    "schema = \"varo.siterule/2\"\nid = \"x\"\nlabel = \"X\"\nmatch = { hosts = [\"example.org\"] }\n";

// Gives an empty string when the text parses. The prefix check in the table test then fails, so an
// input that is wrongly accepted does not go unnoticed.
std::string error_of(const std::string& text) {
  auto r = site_rule_parse(text);
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string();
}

// The streamed std::get runs only when the expectation fails, which is when r does hold a string.
// EXPECT does not stop the test, so a default SiteRule is returned to carry on with.
SiteRule rule_of(const std::string& text) {
  auto r = site_rule_parse(text);
  EXPECT_TRUE(std::holds_alternative<SiteRule>(r)) << std::get<std::string>(r);
  return std::holds_alternative<SiteRule>(r) ? std::get<SiteRule>(r) : SiteRule{};
}

TEST(SiteRuleReader, ShapeErrorsAreReportedWithTheReadersWords) {
  // Hides the Case record of the namespace inside this test.
  struct Case {
    const char* name;
    std::string text;
    const char* message;  // a part of the error text
  };
  // The rows show which errors keep their detail. A misspelled csss in a section names the key and
  // lists the nineteen allowed ones, but in an item field it yields only the FieldSpec message,
  // because the alternatives there discard the inner error. The list of allowed keys is compared
  // in order, so reordering the keys in read_step breaks that row.
  const Case cases[] = {
      {"hosts as a string",
       "schema = \"varo.siterule/2\"\nid = \"x\"\nlabel = \"X\"\nmatch = { hosts = \"a.org\" "
       "}\n[[detect]]\ntype = \"webpage\"\n",
       "invalid type: string \"a.org\", expected a sequence"},
      {"checked as a bare date",
       kRuleFileHead + "[source]\nurl = \"https://example.org/\"\nchecked = 2025-01-01\nauthor = "
                       "\"a\"\n[[detect]]\ntype = \"webpage\"\n",
       "expected a string"},
      {"source with an extra key",
       kRuleFileHead +
           "[source]\nurl = \"u\"\nchecked = \"c\"\nauthor = \"a\"\nextra = 1\n[[detect]]\ntype = "
           "\"webpage\"\n",
       "unknown field `extra`, expected one of `url`, `checked`, `author`"},
      {"source without url and author",
       kRuleFileHead + "[source]\nchecked = \"c\"\n[[detect]]\ntype = \"webpage\"\n", "missing field `url`"},
      {"detect as a plain table", kRuleFileHead + "[detect]\ntype = \"webpage\"\n",
       "invalid type: map, expected a sequence"},
      {"detect as a one-element array", kRuleFileHead + "detect = [[\"webpage\"]]\n",
       "invalid length 1, expected struct Detect with 3 elements"},
      {"when as an empty table", kRuleFileHead + "[[detect]]\ntype = \"webpage\"\nwhen = {}\n",
       "data did not match any variant of untagged enum When"},
      {"when with two condition keys",
       kRuleFileHead +
           "[[detect]]\ntype = \"webpage\"\nwhen = { css_exists = \"h1\", jsonld_type = \"Book\" }\n",
       "untagged enum When"},
      {"misspelled key deep inside when",
       kRuleFileHead + "[[detect]]\ntype = \"webpage\"\nwhen = { all = [{ css_exist = \"h1\" }] }\n",
       "untagged enum When"},
      {"meta_equals without value",
       kRuleFileHead + "[[detect]]\ntype = \"webpage\"\nwhen = { meta_equals = { name = \"og:type\" } }\n",
       "untagged enum When"},
      {"a field written as a string",
       kRuleFileHead + "[[detect]]\ntype = \"webpage\"\n[item.webpage]\ntitle = \"h1\"\n",
       "data did not match any variant of untagged enum FieldSpec"},
      {"a misspelled step key in a field",
       kRuleFileHead + "[[detect]]\ntype = \"webpage\"\n[item.webpage]\ntitle = [{ csss = \"h1\" }]\n",
       "untagged enum FieldSpec"},
      {"a struct member written as true",
       kRuleFileHead + "[[detect]]\ntype = \"book\"\n[item.book.price]\nraw = true\n",
       "untagged enum FieldSpec"},
      {"a misspelled step key in a section",
       kRuleFileHead +
           "[[detect]]\ntype = \"webpage\"\n[[sections]]\nkey = \"body\"\nfrom = [{ csss = \"h1\" }]\n",
       "unknown field `csss`, expected one of `meta`, `css`, `attr`, `jsonld`, `info`, `within`, "
       "`after_heading`, "
       "`pre_re`, `re`, `all`, `split`, `split_whitespace`, `split_words`, `strip_last`, `drop`, `literal`, "
       "`people`, "
       "`lines`, `remove`"},
      {"info as a number in a section",
       kRuleFileHead +
           "[[detect]]\ntype = \"webpage\"\n[[sections]]\nkey = \"body\"\nfrom = [{ info = 3 }]\n",
       "untagged enum Labels"},
      {"all as a string in a section",
       kRuleFileHead +
           "[[detect]]\ntype = \"webpage\"\n[[sections]]\nkey = \"body\"\nfrom = [{ css = \"p\", all = "
           "\"yes\" }]\n",
       "expected a boolean"},
      {"a section without from",
       kRuleFileHead + "[[detect]]\ntype = \"webpage\"\n[[sections]]\nkey = \"body\"\n",
       "missing field `from`"},
      {"a section with an extra key",
       kRuleFileHead + "[[detect]]\ntype = \"webpage\"\n[[sections]]\nkey = \"body\"\nfrom = []\nx = 1\n",
       "unknown field `x`, expected one of `key`, `from`, `field`"},
      {"negative min_chars",
       kRuleFileHead +
           "[[detect]]\ntype = \"webpage\"\n[[tests]]\nfixture = \"a.html\"\nexpect.sections = { body = "
           "{ min_chars = -1 } }\n",
       "invalid value: integer `-1`, expected usize"},
      {"priority as text", kRuleFileHead + "priority = \"1\"\n[[detect]]\ntype = \"webpage\"\n",
       "expected i64"},
      {"not TOML", "schema = \n", "TOML parse error at line 1"},
  };
  for (const auto& c : cases) {
    const std::string e = error_of(c.text);
    // rfind with position 0 can match only at the start, so it returns 0 if the message begins
    // with the prefix and npos if not.
    EXPECT_EQ(e.rfind("读不了：", 0), 0u) << c.name << ": " << e;
    EXPECT_NE(e.find(c.message), std::string::npos) << c.name << ": " << e;
  }
}

// The two when values are arrays without key names, so the kind follows from their shape and the
// order of the alternatives. The four members of rating cover steps, integer, double and text in
// the same way.
TEST(SiteRuleReader, AlternativesAreTakenInTheirOrder) {
  auto r =
      rule_of(kRuleFileHead +
              "[[detect]]\ntype = \"book\"\nwhen = [\"h1\"]\n"
              "[[detect]]\ntype = \"webpage\"\nwhen = [[\"og:type\", \"book\"]]\nfallback = true\n"
              "[[detect]]\ntype = \"webpage\"\n"
              "[item.book]\ntitle = [{ css = \"h1\" }, { jsonld = \"name\" }]\n"
              "[item.book.rating]\nvalue = [{ css = \".v\" }]\nscale = 10\ncount = 10.0\nsource = \"10\"\n"
              "[[sections]]\nkey = \"body\"\nfrom = [{ info = \"作者\" }, { info = [] }]\n");
  // Stops the test on a wrong size, as the lines below index up to detect[2].
  ASSERT_EQ(r.detect.size(), 3u);
  EXPECT_EQ(r.priority, 100);
  ASSERT_TRUE(r.detect[0].when);
  EXPECT_EQ(r.detect[0].when->kind, When::CssExists);
  EXPECT_EQ(r.detect[0].when->text, "h1");
  ASSERT_TRUE(r.detect[1].when);
  EXPECT_EQ(r.detect[1].when->kind, When::MetaEquals);
  EXPECT_EQ(r.detect[1].when->name, "og:type");
  EXPECT_EQ(r.detect[1].when->value, "book");
  EXPECT_TRUE(r.detect[1].fallback);
  EXPECT_FALSE(r.detect[2].when);
  EXPECT_FALSE(r.detect[2].fallback);
  const auto& book = r.item.at("book");
  EXPECT_FALSE(book.at("title").is_struct);
  EXPECT_EQ(book.at("title").steps.size(), 2u);
  const auto& rating = book.at("rating");
  ASSERT_TRUE(rating.is_struct);
  EXPECT_TRUE(std::holds_alternative<std::vector<Step>>(rating.members.at("value")));
  // std::get throws if another alternative was chosen, so this also proves that 10 was kept as an
  // integer, as the next line proves that 10.0 was kept as a double.
  EXPECT_EQ(std::get<int64_t>(rating.members.at("scale")), 10);
  EXPECT_EQ(std::get<double>(rating.members.at("count")), 10.0);
  EXPECT_EQ(std::get<std::string>(rating.members.at("source")), "10");
  ASSERT_EQ(r.sections.size(), 1u);
  EXPECT_EQ(r.sections[0].from[0].info, std::vector<std::string>{"作者"});
  // An unset optional does not equal an empty vector, so this shows that info = [] is stored as a
  // list without labels and not treated as a missing key.
  EXPECT_EQ(r.sections[0].from[1].info, std::vector<std::string>{});
}

// The second case uses dotted keys, expect.item and expect.sections, which TOML joins into one
// expect table. The item values cover text, an empty array, a nested table and an integer.
TEST(SiteRuleReader, CasesReadInlineOrAsTables) {
  auto r = rule_of(kRuleFileHead +
                   "[[detect]]\ntype = \"webpage\"\n"
                   "[[tests]]\nfixture = \"a.html\"\n"
                   "[[tests]]\nfixture = \"b.html\"\ngolden = \"b.md\"\n"
                   "expect.item = { title = \"T\", author = [], price = { raw = \"¥5\" }, pages = 3 }\n"
                   "expect.sections = { body = {} }\n");
  ASSERT_EQ(r.tests.size(), 2u);
  EXPECT_FALSE(r.tests[0].expect);
  ASSERT_TRUE(r.tests[1].expect);
  const auto& e = *r.tests[1].expect;
  EXPECT_EQ(e.item.at("title"), "T");
  EXPECT_TRUE(e.item.at("author").is_array());
  EXPECT_EQ(e.item.at("price")["raw"], "¥5");
  EXPECT_EQ(e.item.at("pages"), 3);
  // The empty table still creates the body entry, so at() finds it, and its fields hold their
  // defaults.
  const auto& body = e.sections.at("body");
  EXPECT_FALSE(body.required);
  EXPECT_FALSE(body.min_chars);
  EXPECT_TRUE(body.contains.empty());
}

// Checks what differs from format 2: the default priority of 0, the shorter list of step keys, the
// required expect and its values of one text or a list.
TEST(RuleFileReader, FormatOneShapes) {
  const std::string head = "id = \"x\"\nname = \"X\"\ntype = \"book\"\nmatch = { hosts = [\"a.org\"] }\n";
  auto ok = rule_file_parse(head +
                            "[fields]\ntitle = [{ css = \"h1\" }]\n[[tests]]\nfixture = \"a.html\"\nexpect = "
                            "{ title = \"T\", author = [\"A\", \"B\"] }\n");
  ASSERT_TRUE(std::holds_alternative<RuleFile>(ok)) << std::get<std::string>(ok);
  const auto& r = std::get<RuleFile>(ok);
  EXPECT_EQ(r.priority, 0);
  // title was written as a bare string, hence single; author was a list and keeps its two values
  // in order.
  EXPECT_TRUE(r.tests[0].expect.at("title").single);
  EXPECT_EQ(r.tests[0].expect.at("author").values, (std::vector<std::string>{"A", "B"}));
  // info is a step key of format 2 only, so here it is unknown. The message names it because
  // format 1 fields are not read through alternatives. pages = 3 is neither a string nor a list
  // and fails as Expect.
  const std::pair<std::string, const char*> bad[] = {
      {head + "[fields]\ntitle = [{ info = \"x\" }]\n",
       "unknown field `info`, expected one of `meta`, `css`, `attr`, `jsonld`, `re`, `all`, `split`, "
       "`split_whitespace`, `drop`"},
      {head + "[[tests]]\nfixture = \"a.html\"\nexpect = { pages = 3 }\n", "untagged enum Expect"},
      {head + "[[tests]]\nfixture = \"a.html\"\n", "missing field `expect`"},
      {head + "content = { selectors = \"x\" }\n", "expected a sequence"},
  };
  for (const auto& [text, msg] : bad) {
    auto e = rule_file_parse(text);
    ASSERT_TRUE(std::holds_alternative<std::string>(e)) << text;
    EXPECT_NE(std::get<std::string>(e).find(msg), std::string::npos) << std::get<std::string>(e);
  }
}

// Covers the rule that presence alone decides: schema = 1 counts as format 2 although its value is
// a number, and empty text counts as format 1.
TEST(RuleFormatProbe, SchemaKeyDecides) {
  EXPECT_EQ(std::get<uint8_t>(rule_format_probe("")), 1);
  EXPECT_EQ(std::get<uint8_t>(rule_format_probe("id = \"x\"")), 1);
  EXPECT_EQ(std::get<uint8_t>(rule_format_probe("schema = 1")), 2);
  auto bad = rule_format_probe("a = ");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  EXPECT_EQ(std::get<std::string>(bad).rfind("读不了（不是合法的 TOML）：", 0), 0u);
  EXPECT_TRUE(rule_is_format2("schema = \"x\""));
  // The text mentions schema but has no value, so it does not parse and the answer is false.
  EXPECT_FALSE(rule_is_format2("schema = "));
}

}  // namespace
}  // namespace varo::siterule
