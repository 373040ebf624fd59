/*
 * Checks the text and JSON builders by direct calls, then runs the built program to see that the
 * same answers arrive through the command line. The schema tests take most expected values from
 * the loaded schema itself, so they follow its content, while the licence tests build a small
 * summary whose numbers are known.
 */
#include "cli/commands/info_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "testing/run_varo.h"

namespace varo::cli {
namespace {

using nlohmann::json;

TEST(SchemaCommand, UnknownTypeIsCaseSensitiveAndListsEveryId) {
  const auto& s = schema::item_schema();
  const std::string asked = "Book";
  try {
    schema_text(s, &asked);
    FAIL() << "Book was accepted";
  } catch (const Error& e) {
    // Finding the text with rfind from position 0 and getting 0 back is a prefix test: the message
    // must start with this sentence.
    EXPECT_EQ(e.message().rfind("总 schema 里没有「Book」这种类型。现有：", 0), 0u) << e.message();
    EXPECT_NE(e.message().find("现有：book、bookSection、"), std::string::npos) << e.message();
  }
  EXPECT_THROW(schema_json(s, &asked), Error);
}

TEST(SchemaCommand, WholeJsonKeepsKeyOrderAndOmitsAbsentHeadings) {
  const auto& s = schema::item_schema();
  const std::string text = schema_json(s, nullptr);
  auto j = json::parse(text);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // nlohmann::json sorts keys; the order is checked on the text itself.
  size_t at = 0;
  // Each search begins where the previous key was found, so a key written only before its
  // predecessor yields npos and fails.
  for (const char* k : {"\"schema_version\"", "\"zotero_schema_revision\"", "\"fields\"", "\"types\"",
                        "\"sections\"", "\"structs\""}) {
    size_t found = text.find(k, at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  ASSERT_EQ(j["sections"].size(), s.sections.size());
  for (size_t i = 0; i < s.sections.size(); ++i)
    EXPECT_EQ(j["sections"][i].contains("heading"), s.sections[i].heading.has_value()) << s.sections[i].id;
  ASSERT_EQ(j["fields"].size(), s.fields.size());
  EXPECT_EQ(j["fields"][0]["id"], s.fields[0].id);
  EXPECT_TRUE(j["fields"][0].contains("csl"));
}

TEST(SchemaCommand, TextMarksLevelsAndPrimaryCreators) {
  const auto& s = schema::item_schema();
  const std::string book = "book";
  const std::string text = schema_text(s, &book);
  EXPECT_EQ(text.rfind("varo 总 schema " + s.schema_version, 0), 0u);
  EXPECT_NE(text.find("\n图书 book\n  作者类型：\n"), std::string::npos) << text;
  const schema::TypeDef* t = s.find_type("book");
  ASSERT_NE(t, nullptr);
  for (const auto& c : t->creators) {
    // The leading space and the closing newline pin the whole entry. A primary creator at level
    // Hard must appear as its id, then 主作者, then 必备, with nothing after it.
    std::string want = " " + c.id + (c.primary ? "  主作者" : "");
    if (c.level == schema::Level::Hard) want += "  必备";
    if (c.level == schema::Level::Soft) want += "  建议";
    EXPECT_NE(text.find(want + "\n"), std::string::npos) << want;
  }
  // A newline straight after the id shows that an Info field carries no level mark.
  for (const auto& f : t->fields)
    if (f.level == schema::Level::Info) {
      EXPECT_NE(text.find(" " + f.id + "\n"), std::string::npos) << f.id;
    }
  // One type only: no other type's header.
  EXPECT_EQ(text.find("\n期刊文章 journalArticle\n"), std::string::npos);
}

// Builds a summary with 40 + 2 = 42 components and group counts falling from 20. A non-empty extra
// adds a key of that name, which lets a test show that unknown keys do no harm.
std::string summary_with(int groups, const std::string& extra = "") {
  json j = {{"url", "https://example.org/l"}, {"totals", {{"cpp", 40}, {"npm", 2}}}};
  j["license_groups"] = json::array();
  for (int i = 0; i < groups; ++i)
    j["license_groups"].push_back(
        {{"license", "L" + std::to_string(i)}, {"count", 20 - i}, {"copyleft", false}});
  if (!extra.empty()) j[extra] = "ignored";
  return j.dump();
}

// With 18 groups, six are printed and 18 - 6 = 12 are summed up as the rest; with exactly six
// there is no such tail.
TEST(LicensesCommand, LicenceLineShowsSixGroupsAndCountsTheRest) {
  struct Case {
    int groups;
    std::string line;
  } cases[] = {
      {0, ""},
      {1, "  L0 20\n"},
      {6, "  L0 20 · L1 19 · L2 18 · L3 17 · L4 16 · L5 15\n"},
      {18, "  L0 20 · L1 19 · L2 18 · L3 17 · L4 16 · L5 15 · 其余 12 种\n"},
  };
  for (const auto& c : cases) {
    const std::string out = licenses_text(summary_with(c.groups, "generator"));
    const std::string head = "共 42 个开源组件（C/C++ 40 · npm 2），按许可证：\n";
    const size_t at = out.find(head);
    ASSERT_NE(at, std::string::npos) << out;
    // Comparing one character beyond the line includes the newline after it. For zero groups the
    // line is empty, so a blank line must follow the heading directly.
    EXPECT_EQ(out.substr(at + head.size(), c.line.size() + 1), c.line + "\n") << c.groups;
    EXPECT_NE(out.find("  \033[36mhttps://example.org/l\033[0m\n"), std::string::npos);
  }
}

TEST(LicensesCommand, BrokenSummaryIsAnError) {
  try {
    licenses_text("{not json");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "解析内嵌 licenses/summary.json 失败");
  }
}

TEST(InfoCommandsEndToEnd, BuiltProgramAnswers) {
  testing::VaroEnv env;
  auto lic = env.run({"licenses"});
  EXPECT_EQ(lic.exit_code, 0) << lic.err;
  EXPECT_NE(lic.out.find("varo — 开源组件致谢"), std::string::npos) << lic.out;
  EXPECT_NE(lic.out.find("MIT "), std::string::npos) << lic.out;

  auto one = env.run({"schema", "--type", "book", "--json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_EQ(json::parse(one.out)["id"], "book");

  // The wrong case must survive argument parsing and come back as a failing exit code with the
  // message on stderr.
  auto bad = env.run({"schema", "--type", "Book"});
  EXPECT_NE(bad.exit_code, 0);
  EXPECT_NE(bad.err.find("总 schema 里没有「Book」这种类型"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace varo::cli
