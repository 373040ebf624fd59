#include "desktop/texts.h"

#include <gtest/gtest.h>

namespace varo_desktop {
namespace {

TEST(Texts, CreditAmounts) {
  EXPECT_FALSE(credit_amount_label(0));
  const std::pair<uint64_t, const char*> labels[] = {
      {1, "0.01 点"},     {99, "0.01 点"},    {100, "0.01 点"},      {101, "0.02 点"},
      {10000, "1.00 点"}, {12345, "1.24 点"}, {1234567, "123.46 点"}};
  for (const auto& [a, l] : labels) EXPECT_EQ(credit_amount_label(a), l) << a;
  EXPECT_EQ(credit_shortfall_text(12345, 0), "这一趟要先留出约 1.24 点，你现在可用 0.00 点，补充后再生成。");
  EXPECT_EQ(credit_shortfall_text(20000, 19999),
            "这一趟要先留出约 2.00 点，你现在可用 1.99 点，补充后再生成。");
  EXPECT_EQ(credit_shortfall_text(1, 0), "这一趟要先留出约 0.01 点，你现在可用 0.00 点，补充后再生成。");
  EXPECT_FALSE(credit_shortfall_text(5000, 5000));
}

TEST(Texts, ExcerptRuns) {
  using R = std::vector<ExcerptRun>;
  EXPECT_EQ(excerpt_runs(""), R{});
  EXPECT_EQ(excerpt_runs("a &lt;b&gt; &quot;c&quot;"), (R{{"a <b> \"c\"", false}}));
  EXPECT_EQ(excerpt_runs("<span class=\"keyword\">机器</span><span class=\"keyword\">学习</span> 入门"),
            (R{{"机器", true}, {"学习", true}, {" 入门", false}}));
  EXPECT_EQ(excerpt_runs("x <span class=\"keyword\">y</span> z <span class=\"keyword\">open"),
            (R{{"x ", false}, {"y", true}, {" z <span class=\"keyword\">open", false}}));
  EXPECT_EQ(excerpt_runs("&amp;lt;"), (R{{"&lt;", false}}));
}

TEST(Texts, TitleHeading) {
  struct Case {
    std::string text, title, want;
  };
  const Case cases[] = {
      {"# 报告\n\n正文\n", "报告", "正文\n"},
      {"\n\n## Deep Learning: A Survey\nBody", "deep learning - a survey", "Body"},
      {"Abstract\n# Title\nMore\n", "Title", "Abstract\n\nMore\n"},
      {"Abstract\n\n# Title\n\nMore\n", "Title", "Abstract\n\nMore\n"},
      {"Abstract\r\n# Title\r\nMore\r\n", "Title", "Abstract\r\n\r\nMore\r\n"},
      {"### Title\nx", "Title", "### Title\nx"},
      {"```\n# Title\n```", "Title", "```\n# Title\n```"},
      {"    # Title\n", "Title", "    # Title\n"},
      {"a\nb\nc\nd\ne\n# Title\n", "Title", "a\nb\nc\nd\ne\n# Title\n"},
      {"a\nb\nc\nd\n# Title\n", "Title", "a\nb\nc\nd\n\n"},
      {"#Title\n# Title\n", "Title", "#Title\n\n"},
      {"#\n# Title\n", "Title", "#\n# Title\n"},
      {"# !!!\n", "!!!", "# !!!\n"},
      {"# Other\n", "Title", "# Other\n"},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    strip_title_heading(t, c.title);
    EXPECT_EQ(t, c.want) << c.text;
  }
}

}  // namespace
}  // namespace varo_desktop
