/*
 * Checks the desktop's text helpers against exact expected strings: credit amounts and cost lines,
 * marked-up excerpts, removal of a repeated title heading, backup status, engine settings, and
 * short names for addresses, numbers and files. Larger sets of inputs sit in tables run by one
 * loop, and several loops print the input so that a failing row can be told apart.
 */
#include "desktop/texts.h"

#include <gtest/gtest.h>

#include <ctime>

namespace varo_desktop {
namespace {

TEST(Texts, CreditAmounts) {
  EXPECT_FALSE(credit_amount_label(0));
  // One 点 is 10000 units and two decimals are shown, rounded up: 101 units are 1.01 hundredths and
  // become 0.02, and 12345 become 1.24.
  const std::pair<uint64_t, const char*> labels[] = {
      {1, "0.01 点"},     {99, "0.01 点"},    {100, "0.01 点"},      {101, "0.02 点"},
      {10000, "1.00 点"}, {12345, "1.24 点"}, {1234567, "123.46 点"}};
  for (const auto& [a, l] : labels) EXPECT_EQ(credit_amount_label(a), l) << a;
  EXPECT_EQ(credit_shortfall_text(12345, 0), "这一趟要先留出约 1.24 点，你现在可用 0.00 点，补充后再生成。");
  // What is needed rounds up but what is available rounds down, so 19999 reads 1.99 and a shortage
  // of one unit still shows as two different amounts.
  EXPECT_EQ(credit_shortfall_text(20000, 19999),
            "这一趟要先留出约 2.00 点，你现在可用 1.99 点，补充后再生成。");
  EXPECT_EQ(credit_shortfall_text(1, 0), "这一趟要先留出约 0.01 点，你现在可用 0.00 点，补充后再生成。");
  EXPECT_FALSE(credit_shortfall_text(5000, 5000));
}

TEST(Texts, TheCostLineOfAPieceTheAiWrites) {
  struct Case {
    uint64_t cost, reserve;
    // Without a balance no shortfall is added. The one in the third row names the reserve of 20000
    // as 2.00, not the cost of 12345.
    std::optional<uint64_t> available;
    std::string line;
  } cases[] = {
      {12345, 20000, std::nullopt, "将按你的描述用 AI 生成一份编排，预计约 1.24 点，失败不扣。"},
      {12345, 20000, 30000, "将按你的描述用 AI 生成一份编排，预计约 1.24 点，失败不扣。"},
      {12345, 20000, 10000,
       "将按你的描述用 AI 生成一份编排，预计约 1.24 点，失败不扣。这一趟要先留出约 2.00 点，你现在可用 1.00 "
       "点，补充后再生成。"},
      {0, 0, 0, "将按你的描述用 AI 生成一份编排，预计约 0.00 点，失败不扣。"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(credit_cost_line("编排", c.cost, c.reserve, c.available), c.line) << c.cost;
}

TEST(Texts, ExcerptRuns) {
  using R = std::vector<ExcerptRun>;
  EXPECT_EQ(excerpt_runs(""), R{});
  EXPECT_EQ(excerpt_runs("a &lt;b&gt; &quot;c&quot;"), (R{{"a <b> \"c\"", false}}));
  EXPECT_EQ(excerpt_runs("<span class=\"keyword\">机器</span><span class=\"keyword\">学习</span> 入门"),
            (R{{"机器", true}, {"学习", true}, {" 入门", false}}));
  // A mark that is never closed stays as literal text, tag included, and joins the plain text
  // before it.
  EXPECT_EQ(excerpt_runs("x <span class=\"keyword\">y</span> z <span class=\"keyword\">open"),
            (R{{"x ", false}, {"y", true}, {" z <span class=\"keyword\">open", false}}));
  // Entities are decoded once; a second pass would leave a bare less-than sign.
  EXPECT_EQ(excerpt_runs("&amp;lt;"), (R{{"&lt;", false}}));
}

TEST(Texts, TitleHeading) {
  struct Case {
    std::string text, title, want;
  };
  // Levels one and two count as a title heading; level three, fenced code and a four-space indent
  // do not. The match ignores case and punctuation, and a title of punctuation alone matches
  // nothing. A heading on the fifth line is still found, one on the sixth is not. An empty heading
  // ends the search, while #Title without a space is passed over as plain text.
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

// Local times built in the test's own zone, so the expectations hold in any.
int64_t local(int y, int mon, int d, int h, int mi) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  // Minus one lets mktime work out whether daylight saving applies on that date; zero would put
  // summer times an hour off in some zones.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

TEST(Texts, BackupLine) {
  auto words = [](const std::optional<std::string>& c) { return c ? "错误 " + *c : std::string("没备份上"); };
  int64_t now = local(2026, 3, 1, 10, 0);
  // Two failed runs still show the last backup; a third, just below, replaces it with the failure.
  EXPECT_EQ(backup_status_line(std::nullopt, 2, true, local(2026, 3, 1, 9, 5), now, words),
            "上次备份：今天 09:05");
  EXPECT_EQ(backup_status_line(std::nullopt, 3, true, local(2026, 3, 1, 9, 5), now, words),
            "最近几次自动备份没成：没备份上");
  EXPECT_EQ(backup_status_line(std::nullopt, 0, false, 0, now, words), "还没有备份过");
  // Yesterday goes by the calendar day, so nine hours across New Year are enough, and the next
  // case crosses a leap day.
  EXPECT_EQ(
      backup_status_line(std::nullopt, 0, true, local(2025, 12, 31, 23, 1), local(2026, 1, 1, 8, 0), words),
      "上次备份：昨天 23:01");
  EXPECT_EQ(
      backup_status_line(std::nullopt, 0, true, local(2024, 2, 29, 7, 30), local(2024, 3, 1, 8, 0), words),
      "上次备份：昨天 07:30");
  EXPECT_EQ(backup_status_line(std::nullopt, 0, true, local(2026, 1, 5, 7, 30), now, words),
            "上次备份：01-05 07:30");
  EXPECT_EQ(backup_status_line(std::nullopt, 0, true, local(2024, 6, 1, 7, 30), now, words),
            "上次备份：2024-06-01");
}

TEST(Texts, EngineSettingWord) {
  EXPECT_EQ(std::get<EngineSetting>(engine_setting_word("kestrel", false)), EngineSetting::Kestrel);
  EXPECT_EQ(std::get<EngineSetting>(engine_setting_word("prefer-local", true)), EngineSetting::PreferLocal);
  EXPECT_EQ(std::get<std::string>(engine_setting_word("ask", false)), "认不出的引擎设定：ask");
  EXPECT_EQ(std::get<std::string>(engine_setting_word("Cloud", true)), "认不出的引擎设定：Cloud");
}

}  // namespace
}  // namespace varo_desktop

namespace varo_desktop {
namespace {

TEST(Texts, DisplayTexts) {
  EXPECT_EQ(site_of_url("HTTPS://WWW.Example.COM/a"), "Example.COM");
  EXPECT_EQ(site_of_url("https://user:pw@www.example.org:8080/x#frag"), "example.org:8080");
  EXPECT_FALSE(site_of_url("ftp://example.org"));
  EXPECT_EQ(site_of_url("https://"), "");
  const std::pair<uint64_t, const char*> nums[] = {{0, "0"},
                                                   {999, "999"},
                                                   {1000, "1,000"},
                                                   {1234567, "1,234,567"},
                                                   {UINT64_MAX, "18,446,744,073,709,551,615"}};
  for (const auto& [n, t] : nums) EXPECT_EQ(fmt_thousands(n), t);
  EXPECT_EQ(path_or_url_name("https://a.org/x"), "https://a.org/x");
  EXPECT_EQ(path_or_url_name("HTTPS://a.org/x.pdf"), "x.pdf");
  EXPECT_EQ(path_or_url_name("/a/b/"), "b");
  EXPECT_EQ(path_or_url_name("/a/.."), "");
  EXPECT_EQ(path_or_url_name("/"), "");
  // The badge is the last extension in capitals, cut to four characters. A leading or trailing dot
  // makes no extension, and a web address gives URL instead.
  const std::pair<const char*, const char*> badges[] = {
      {"/d/report.pdf", "PDF"}, {"a.tar.gz", "GZ"}, {"notes.markdown", "MARK"},    {"README", ""},
      {".gitignore", ""},       {"name.", ""},      {"https://x.org/a.pdf", "URL"}};
  for (const auto& [p, b] : badges) EXPECT_EQ(file_kind_badge(p), b) << p;
  EXPECT_EQ(file_kind_badge("a.\xff"
                            "x"),
            "\xEF\xBF\xBDX");
}

}  // namespace
}  // namespace varo_desktop
