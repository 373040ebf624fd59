/*
 * Feeds small lists of entries through merging and then through the text, so the expected line is
 * checked against the real merged result. Separate tests cover amounts beyond 64 bits and the row
 * shown without a quote.
 */
#include "desktop/records/usage_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace varo_desktop::records {
namespace {

// Builds an entry with the amount first and included by default, so the tables spell out the flag
// just for entries that are left out.
UsageEntry use(double amount, const char* unit, std::optional<std::string> kind, bool included = true) {
  return {included, amount, unit, std::move(kind)};
}

// In the first case 3.2 becomes 4 and adds to 2 for 6 pages, and 10.1 becomes 11 minutes. In the
// second, 1.5 becomes 2, and the entry without a kind stays a group of its own ahead of the
// minutes.
TEST(UsageSummary, MergesByKindRoundingUpWithTranscriptionLast) {
  struct Case {
    const char* name;
    std::vector<UsageEntry> in;
    std::vector<MergedUsage> merged;
    const char* text;
  } cases[] = {
      {"pages summed after rounding, minutes after them",
       {use(3.2, "页", "ocr_pages"), use(2, "页", "ocr_pages"), use(10.1, "分钟", "audio_minutes")},
       {{"ocr_pages", "页", 6}, {"audio_minutes", "分钟", 11}},
       "6 页识别、11 分钟转录"},
      {"transcription listed first still comes last",
       {use(4, "分钟", "audio_minutes"), use(1.5, "页", "ocr_pages"), use(1, "张", std::nullopt)},
       {{"ocr_pages", "页", 2}, {"", "张", 1}, {"audio_minutes", "分钟", 4}},
       "2 页识别、1 张识别、4 分钟转录"},
      {"negative and not-a-number count as 0",
       {use(-3, "页", "ocr_pages"), use(std::nan(""), "页", "ocr_pages")},
       {{"ocr_pages", "页", 0}},
       "0 页识别"},
      {"entries left out are skipped, the first unit of a kind stays",
       {use(9, "页", "ocr_pages", false), use(1, "页", "ocr_pages"), use(1, "面", "ocr_pages")},
       {{"ocr_pages", "页", 2}},
       "2 页识别"},
      {"nothing included", {use(5, "页", "ocr_pages", false)}, {}, ""},
  };
  for (const auto& c : cases) {
    auto merged = usage_merge(c.in);
    EXPECT_EQ(merged, c.merged) << c.name;
    EXPECT_EQ(usage_summary_text(merged), c.text) << c.name;
  }
}

TEST(UsageSummary, HugeAmountsStayAtTheLargestCount) {
  // 1e30 is above 2^64 and is capped on rounding; adding 5 must then stay at the cap instead of
  // wrapping to 4.
  auto merged = usage_merge({use(1e30, "页", "ocr_pages"), use(5, "页", "ocr_pages")});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].amount, std::numeric_limits<uint64_t>::max());
  // Rounding up leaves infinity infinite, so it meets the same cap.
  EXPECT_EQ(usage_merge({use(std::numeric_limits<double>::infinity(), "页", "x")})[0].amount,
            std::numeric_limits<uint64_t>::max());
}

TEST(UsageSummary, QuoteUnavailableRowOffersAnotherEstimate) {
  auto r = quote_unavailable_row("报告.pdf", 3);
  EXPECT_EQ(r.title, "报告.pdf");
  ASSERT_EQ(r.details.size(), 1u);
  EXPECT_EQ(r.details[0], "暂时无法确认所需点数，可以重新估算");
  EXPECT_FALSE(r.note);
  EXPECT_FALSE(r.extra);
  EXPECT_TRUE(r.flag_a);
  EXPECT_FALSE(r.flag_b);
  EXPECT_EQ(r.kind, 3);
}

}  // namespace
}  // namespace varo_desktop::records
