/*
 * Checks page selections through tables of accepted and refused texts, and then the normal form
 * with its notice. Refusals are compared by their full message, so a change of wording in the
 * parser must be made here too.
 */
#include "core/pdf/page_range.h"

#include <gtest/gtest.h>

#include "core/error/error.h"

namespace varo {
namespace {

TEST(PageRange, Accepted) {
  struct Case {
    const char* text;
    bool clamp;
    uint64_t count;
    std::vector<uint64_t> pages;
    bool clamped;
  } cases[] = {
      {"3,1-2,2", false, 0, {1, 2, 3}, false},
      {" 3 , 1-2 , 2 ", false, 0, {1, 2, 3}, false},
      {"+2", false, 0, {2}, false},
      {"8-20", true, 10, {8, 9, 10}, true},
      {"12-20,3", true, 10, {3}, true},
      {"2,,4", false, 0, {2, 4}, false},
  };
  // Rows without clamping pass a count of 0 and still succeed, which shows that the count is not
  // read then.
  for (const auto& c : cases) {
    auto sel = pdf_page_range_parse(c.text, c.clamp, c.count);
    EXPECT_EQ(sel.pages, c.pages) << c.text;
    EXPECT_EQ(sel.clamped, c.clamped) << c.text;
  }
  // Exactly the limit is accepted; the refused table starts at 50001.
  EXPECT_EQ(pdf_page_range_pages("1-50000", false, 0).size(), 50000u);
}

// The message quotes either the trimmed piece at fault, as '0' for "2, 0", or the whole text when
// the selection fails as a whole.
TEST(PageRange, Refused) {
  struct Case {
    const char* text;
    bool clamp;
    uint64_t count;
    const char* message;
  } cases[] = {
      {"0", false, 0, "--pages 区间无效：'0'"},
      {"5-3", false, 0, "--pages 区间无效：'5-3'"},
      {"1-", false, 0, "--pages 区间无效：'1-'"},
      {"-4", false, 0, "--pages 区间无效：'-4'"},
      {"1-2-3", false, 0, "--pages 区间无效：'1-2-3'"},
      {"a", false, 0, "--pages 区间无效：'a'"},
      {"1 2", false, 0, "--pages 区间无效：'1 2'"},
      {"2, 0", false, 0, "--pages 区间无效：'0'"},
      {",,", false, 0, "--pages ',,' 未解析出任何页"},
      {"", false, 0, "--pages '' 未解析出任何页"},
      {"  ", true, 10, "--pages '  ' 未解析出任何页"},
      {"12-20", true, 10, "--pages '12-20' 超出文档范围（共 10 页）"},
      {"50001", false, 0, "--pages '50001' 页码 50001 超出可选上限 50000"},
      {"1-60000", true, 60000, "--pages '1-60000' 页码 60000 超出可选上限 50000"},
      {"1-30000,20000-40000", false, 0, "--pages '1-30000,20000-40000' 累计选页区间过大（上限 50000）"},
  };
  for (const auto& c : cases) {
    try {
      pdf_page_range_parse(c.text, c.clamp, c.count);
      // Runs only when the parser did not throw.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(PageRange, ApplyNormalisesAndNotices) {
  auto r = pdf_page_range_apply("8-20", 10);
  EXPECT_EQ(r.selection, "8-10");
  EXPECT_EQ(r.notice, "超出了文档页数，只转了第 8-10 页（共 10 页）");
  // Overlapping and unordered input comes back merged and sorted. Nothing was cut, so there is no
  // notice.
  auto s = pdf_page_range_apply("5,1-3,2", 10);
  EXPECT_EQ(s.selection, "1-3,5");
  EXPECT_FALSE(s.notice);
}

}  // namespace
}  // namespace varo
