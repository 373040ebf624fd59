/*
 * Checks the cleanup passes one by one on small strings, then their change counts, the whole chain
 * and the page-number removal. Most checks are tables of input and expected output run by one
 * loop, so a new case is usually one more row. Rows whose output equals the input guard text that
 * a rule must leave alone.
 */
#include "core/pdf/markdown_cleanup.h"

#include <gtest/gtest.h>

#include <functional>

namespace varo {
namespace {

struct RuleCase {
  const char* name;
  // Holds both the lambdas below and the rules that take just the text, so one table can mix them.
  std::function<std::string(const std::string&)> rule;
  std::string in;
  std::string out;
};

TEST(MarkdownCleanup, RulesRepairTheirDefects) {
  // The counting rules have a second parameter, and a default argument is lost when a function is
  // stored in std::function, hence these wrappers.
  auto sup = [](const std::string& s) { return cite_superscript_rule(s); };
  auto nbsp = [](const std::string& s) { return nbsp_rule(s); };
  auto foot = [](const std::string& s) { return footnote_rule(s); };
  const RuleCase cases[] = {
      {"superscript", sup, "word$^{12}$ more", "word[^12] more"},
      {"superscript bracketed list", sup, "word$ ^{[3, 4]} $.", "word[^3, 4]."},
      {"superscript not a number", sup, "$^{x}$", "$^{x}$"},
      {"nbsp run", nbsp, "a&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;b", "a\u2026\u2026b"},
      {"nbsp pair", nbsp, "a&nbsp;&nbsp;b", "a  b"},
      {"table squeezed", collapsed_table_rule, "| A | B | --- | --- | 1 | 2 |\n",
       "| A | B |\n| --- | --- |\n| 1 | 2 |\n"},
      {"table separator row alone", collapsed_table_rule, "| --- | --- | --- |", "| --- | --- | --- |"},
      {"table ragged last row", collapsed_table_rule, "intro\n| A | B | --- | --- | 1 | 2 | 3 |",
       "intro\n| A | B |\n| --- | --- |\n| 1 | 2 |\n| 3 |"},
      {"footnote reference", foot, "text[3] more", "text[^3] more"},
      {"footnote reference at end", foot, "文本[3]", "文本[^3]"},
      {"link text kept", foot, "text[3](x)", "text[3](x)"},
      {"definition-like kept", foot, "text[3]: y", "text[3]: y"},
      {"reference definition kept", foot, "[3]: https://example.org/a", "[3]: https://example.org/a"},
      {"footnote definition", foot, "[3]: Some paper, 2020", "[^3]: Some paper, 2020"},
      {"blank lines", blank_lines_rule, "\n\npara one  \n\n\n\npara two\r\n\n", "para one\n\npara two\n"},
      {"blank lines empty", blank_lines_rule, "\n \n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.rule(c.in), c.out) << c.name;
}

TEST(MarkdownCleanup, CountsChanges) {
  // The same counter goes through all three calls, which shows that the rules add to it rather
  // than reset it. Each call adds two: two superscripts, one run plus one single entity, and one
  // reference plus one definition.
  size_t n = 0;
  cite_superscript_rule("a$^{1}$ b$^{[2]}$", &n);
  nbsp_rule("&nbsp;&nbsp;&nbsp; x &nbsp;", &n);
  footnote_rule("a[1] b\n[2]: note", &n);
  EXPECT_EQ(n, 2u + 2u + 2u);
}

TEST(MarkdownCleanup, DriverRunsAllRulesOrLeavesTextAlone) {
  // One input gives work to all five rules, including blank lines at both ends and a definition
  // straight after the squeezed table.
  const std::string in =
      "\n\nTitle$^{1}$&nbsp;&nbsp;&nbsp;\n\n\n\n| A | B | --- | --- | 1 | 2 |\n[1]: Note\n\n";
  EXPECT_EQ(pdf_markdown_cleanup(in),
            "Title[^1]\u2026\u2026\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n[^1]: Note\n");
  EXPECT_EQ(pdf_markdown_cleanup(in, true), in);
  const std::string nbsp = "&nbsp;&nbsp;&nbsp;&nbsp;";
  EXPECT_EQ(pdf_markdown_cleanup(nbsp, true), nbsp);
}

TEST(MarkdownCleanup, PageNumbers) {
  struct Case {
    std::string in;
    PageNumberPosition mode;
    std::string out;
    size_t changes;
  };
  const Case cases[] = {
      {"12\n\nText here", PageNumberPosition::Leading, "Text here", 1},
      {"12a\n\nText", PageNumberPosition::Leading, "12a\n\nText", 0},
      {"Text\n\n 7 ", PageNumberPosition::Trailing, "Text", 1},
      {"3\nText\n\n4", PageNumberPosition::Both, "Text", 2},
      {"3\nText\n4", PageNumberPosition::None, "3\nText\n4", 0},
      {"Text\n4", PageNumberPosition::Leading, "Text\n4", 0},
  };
  for (const auto& c : cases) {
    // Starts at zero for each case because page_number_strip only adds, and leaves it untouched
    // when no number is found.
    size_t n = 0;
    EXPECT_EQ(page_number_strip(c.in, c.mode, &n), c.out) << c.in;
    EXPECT_EQ(n, c.changes) << c.in;
  }
}

}  // namespace
}  // namespace varo
