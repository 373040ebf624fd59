/*
 * Table tests for the text normalisers, run through their public functions. Rows pair an input
 * with the expected state, then with the value or the message that belongs to that state. A null
 * expectation in the language table stands for a refusal. Most rows sit at a border between
 * accepted and refused spellings, so a changed rule shows up as one named input.
 */
#include "core/items/normalize.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace varo::items {
namespace {

using schema::IdKind;
using schema::ValueKind;
using State = NormalizedValue::State;

// Builds a kind whose tag alone matters; the Isbn and the empty struct name only fill the other
// two fields.
ValueKind kind(ValueKind::Tag t) { return ValueKind{t, IdKind::Isbn, ""}; }
ValueKind ident(IdKind k) { return ValueKind{ValueKind::Ident, k, ""}; }

// Value and message are compared only in the state they belong to, so the nullptr and "" in the
// other column are placeholders.
TEST(ValueNormalize, Table) {
  struct Case {
    ValueKind kind;
    const char* in;
    State state;
    nlohmann::json value;  // Value
    const char* message;   // Invalid
  };
  // The check digits are real arithmetic. For 0378-5955 the weighted sum
  // 0*8+3*7+7*6+8*5+5*4+9*3+5*2 is 160, 160 mod 11 is 6, and 11-6 gives 5, so the same number
  // ending in 4 is refused. For 0000-006x the sum is 12, the remainder 1 and the check value 10,
  // written X. Twenty nines do not fit in 64 bits and are refused as an integer.
  const Case cases[] = {
      {kind(ValueKind::Int), "共 320 页", State::Value, 320, ""},
      {kind(ValueKind::Int), "1,234", State::Invalid, nullptr, "不是一个整数"},
      {kind(ValueKind::Int), "3.5万", State::Invalid, nullptr, "不是一个整数"},
      {kind(ValueKind::Decimal), "3.5万", State::Invalid, nullptr, "不是一个数"},
      {kind(ValueKind::Decimal), "８．５", State::Value, "8.5", ""},
      {kind(ValueKind::Decimal), "12.", State::Value, "12", ""},
      {kind(ValueKind::Int), "99999999999999999999", State::Invalid, nullptr, "不是一个整数"},
      {ident(IdKind::Issn), "0378-5955", State::Value, "0378-5955", ""},
      {ident(IdKind::Issn), "03785955", State::Value, "0378-5955", ""},
      {ident(IdKind::Issn), "0378-5954", State::Invalid, nullptr, "认不出这个标识"},
      {ident(IdKind::Issn), "ISSN 0378-5955", State::Invalid, nullptr, "认不出这个标识"},
      {ident(IdKind::Issn), "0000-006x", State::Value, "0000-006X", ""},
      {ident(IdKind::Pmcid), "pmc12345", State::Value, "PMC12345", ""},
      {ident(IdKind::Pmcid), "12345", State::Value, "PMC12345", ""},
      {ident(IdKind::Pmcid), "Pmc12345", State::Invalid, nullptr, "认不出这个标识"},
      {ident(IdKind::Pmid), "12345678901", State::Invalid, nullptr, "认不出这个标识"},
      {ident(IdKind::Pmid), "1234", State::Value, "1234", ""},
      {ident(IdKind::Isbn), "0-306-40615-2", State::Value, "9780306406157", ""},
      {ident(IdKind::Doi), "doi:10.1000/x", State::Value, "10.1000/x", ""},
      {ValueKind{ValueKind::Struct, IdKind::Isbn, "money"}, "¥12", State::Invalid, nullptr,
       "结构体 money 要按子键给"},
      {kind(ValueKind::Language), "English", State::Value, "en", ""},
      {kind(ValueKind::Language), "Klingonese!", State::Invalid, nullptr, "认不出是哪种语言"},
      {kind(ValueKind::Name), "Smith, J", State::Value, {{"family", "Smith"}, {"given", "J"}}, ""},
      {kind(ValueKind::Date), "not a date", State::Invalid, nullptr, "认不出日期"},
      {kind(ValueKind::Text), "  a \n b ", State::Value, "a b", ""},
  };
  for (const auto& c : cases) {
    auto r = value_normalize(c.kind, c.in);
    EXPECT_EQ(r.state, c.state) << c.in;
    if (c.state == State::Value) {
      EXPECT_EQ(r.value, c.value) << c.in;
    }
    if (c.state == State::Invalid) {
      EXPECT_EQ(r.message, c.message) << c.in;
    }
  }
  // Text of nothing but whitespace must give Nothing rather than Invalid, even for Struct, which
  // refuses "¥12" above.
  for (auto t : {ValueKind::Text, ValueKind::Name, ValueKind::Date, ValueKind::Int, ValueKind::Decimal,
                 ValueKind::Language, ValueKind::Struct})
    EXPECT_EQ(value_normalize(kind(t), " \t\n").state, State::Nothing);
}

// A sign, a unit letter or a second decimal point refuses the whole text, while plain words around
// one number do not.
TEST(NumberInText, Refusals) {
  EXPECT_EQ(number_in_text("-5"), std::nullopt);
  EXPECT_EQ(number_in_text("负 5"), std::nullopt);
  EXPECT_EQ(number_in_text("约 12 k"), std::nullopt);
  EXPECT_EQ(number_in_text("1.2.3"), std::nullopt);
  EXPECT_EQ(number_in_text("第 3 版"), std::optional<std::string>("3"));
  EXPECT_EQ(number_in_text("none"), std::nullopt);
}

TEST(LanguageTag, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The rows cover casing by subtag role (zh_hans_cn), aliases (cn, jp), a dropped extended
  // language (ZH-CMN-hans), a repeated singleton (en-a-bbb-a-ccc) and a singleton with nothing
  // valid after it (de-a-b, en-x).
  const Case cases[] = {
      {"English (UK)", "en-GB"},
      {"zh_hans_cn", "zh-Hans-CN"},
      {"ZH-CMN-hans", "zh-Hans"},
      {"cn", "zh"},
      {"jp", "ja"},
      {"i-KLINGON", "i-klingon"},
      {"en-US, fr", "en-US"},
      {"x", nullptr},
      {"x-foo", "x-foo"},
      {"de-a-b", nullptr},
      {"zh-Hant-TW-u-ca-chinese", "zh-Hant-TW-u-ca-chinese"},
      {"- 中文", "zh"},
      {"EN", "en"},
      {"es-419", "es-419"},
      {"de-CH-1996", "de-CH-1996"},
      {"en-a-bbb-a-ccc", nullptr},
      {"english language", nullptr},
      {"", nullptr},
      {"sgn-be-fr", "sgn-BE-FR"},
      {"en-x", nullptr},
  };
  for (const auto& c : cases) {
    auto t = language_tag_normalize(c.in);
    if (!c.want)
      EXPECT_FALSE(t) << c.in << " gave " << t.value_or("");
    else
      EXPECT_EQ(t, std::optional<std::string>(c.want)) << c.in;
  }
}

}  // namespace
}  // namespace varo::items
