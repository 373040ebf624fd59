#include "core/schema/title_key.h"

#include <gtest/gtest.h>

namespace varo::schema {
namespace {

TEST(TitleKey, Table) {
  struct Case {
    const char* in;
    const char* key;
  };
  const Case cases[] = {
      {"Ünïcode Test, 2nd ed.", "unicode test 2nd ed"},
      {"红楼梦研究", "红楼 楼梦 梦研 研究"},
      {"AI与红楼梦", "ai 与红 红楼 楼梦"},
      {"!!! ...", ""},
      {"红", ""},
      {"红楼 梦研", "红楼 梦研"},
      {"Café", "cafe"},
      {"CAFE", "cafe"},
      {"İstanbul", "istanbul"},
      {"COVID-19", "covid 19"},
      {"がく", "か\u3099 \u3099く"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_key(c.in), c.key) << c.in;
  // Hangul syllables decompose into conjoining letters, which form words.
  EXPECT_EQ(title_key("한국"), text_fold("한국"));
  EXPECT_EQ(title_key("Ａｂｃ"), "ａｂｃ");
}

TEST(TextFold, KeepsPunctuationDropsMarks) {
  EXPECT_EQ(text_fold("Élan, Vital!"), "elan, vital!");
  EXPECT_EQ(text_fold("が"), "か");
  EXPECT_EQ(text_fold("ﬁ"), "ﬁ");
}

}  // namespace
}  // namespace varo::schema
