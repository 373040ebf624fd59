/*
 * Checks title_key and text_fold on mixed scripts, marks and punctuation, comparing whole result
 * strings.
 */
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
      // Hangul is keyed by syllable pairs, whether it arrives composed or as
      // conjoining letters.
      {"한국어 연구", "한국 국어 연구"},
      {"\u1112\u1161\u11AB\u1100\u116E\u11A8", "한국"},
      {"Seoul 서울대학교", "seoul 서울 울대 대학 학교"},
      {"한", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(title_key(c.in), c.key) << c.in;
  // Full-width letters are lower-cased but stay full-width, since NFD leaves compatibility forms
  // alone.
  EXPECT_EQ(title_key("Ａｂｃ"), "ａｂｃ");
}

TEST(TextFold, KeepsPunctuationDropsMarks) {
  EXPECT_EQ(text_fold("Élan, Vital!"), "elan, vital!");
  EXPECT_EQ(text_fold("が"), "か");
  // The ligature survives for the same reason; a compatibility normalization would split it into
  // two letters.
  EXPECT_EQ(text_fold("ﬁ"), "ﬁ");
  EXPECT_EQ(text_fold("한국 Ä"), "한국 a");
}

}  // namespace
}  // namespace varo::schema
