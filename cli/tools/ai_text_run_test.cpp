/*
 * Pins the pure helpers behind the AI text tools: keys, part lengths, sums and cost texts for a
 * quote, the numbers read out of a quote reply, and glossary lines. The tests share no state and
 * need no network or files, so they can run in any order. Expected values are written out
 * literally, so a change of wording or format shows up here.
 */
#include "cli/tools/ai_text_run.h"

#include <gtest/gtest.h>

namespace varo::cli {
namespace {

TEST(AiTextQuote, KeysPartsAndSums) {
  const std::string key = quote_part_key("tools.translate", "a字😀");
  // 1 + 1 + 2 UTF-16 units, 1 + 3 + 4 bytes.
  EXPECT_EQ(key.rfind("t1:4:8-", 0), 0u) << key;
  // The digest is 64 hex digits, whatever the length of the text.
  EXPECT_EQ(key.size(), std::string("t1:4:8-").size() + 64);
  EXPECT_NE(key, quote_part_key("tools.summarize", "a字😀"));
  EXPECT_EQ(quote_parts(250000), (std::vector<uint64_t>{200000, 50000}));
  // A text of exactly the maximum stays one part, with no empty part after it.
  EXPECT_EQ(quote_parts(200000), (std::vector<uint64_t>{200000}));
  EXPECT_EQ(quote_parts(12), (std::vector<uint64_t>{12}));
  // Counts 2, 1, 3 cut the flat list into 1+2, 3 and 4+5+6.
  EXPECT_EQ(quote_split_sums({2, 1, 3}, {1, 2, 3, 4, 5, 6}), (std::vector<uint64_t>{3, 3, 15}));
  EXPECT_EQ(quote_cost_text(1500, std::nullopt), "先预扣约 1.5 千字 AI 生成额度，完成后按实际多退少补");
  EXPECT_EQ(quote_cost_text(1500, 3000), "先预扣约 3 点，完成后按实际多退少补");
  // One thousandth of a point still shows as 0.1, so a charge never reads as zero.
  EXPECT_EQ(quote_cost_text(0, 1), "先预扣约 0.1 点，完成后按实际多退少补");
}

TEST(AiTextQuote, ReplyNumbersAreCheckedWhole) {
  struct Case {
    const char* reply;
    size_t count;
    std::optional<std::vector<uint64_t>> want;
  } cases[] = {
      {R"({"data":{"items":[1,2,3]}})", 3, std::vector<uint64_t>{1, 2, 3}},
      {R"({"data":{"items":[1,2]}})", 3, std::nullopt},
      {R"({"data":{"items":[1,-2,3]}})", 3, std::nullopt},
      {R"({"data":{"items":[1,2.5,3]}})", 3, std::nullopt},
      {R"({"data":{"items":"1,2,3"}})", 3, std::nullopt},
      {R"({"data":{}})", 0, std::nullopt},
      {R"({"items":[1]})", 1, std::nullopt},
      {R"({"data":{"items":[18446744073709551615,1]}})", 2, std::nullopt},
      {"not json", 1, std::nullopt},
  };
  // One bad entry, a wrong count or a sum past 64 bits rejects the whole reply; a missing list
  // fails even when zero numbers are expected.
  for (const auto& c : cases) EXPECT_EQ(quote_reply_numbers(c.reply, c.count, "items"), c.want) << c.reply;
}

TEST(AiTextGlossary, LinesOfAGlossaryFile) {
  auto g = glossary_lines_parse(
      "\xEF\xBB\xBF# 注释\nKafka,卡夫卡\n\n GPU \nTransformer\t变换器, 模型\nonly,\n,x\n");
  // The byte order mark, the comment, the blank line and the line with an empty term yield
  // nothing.
  ASSERT_EQ(g.size(), 4u);
  EXPECT_EQ(g[0].term, "Kafka");
  EXPECT_EQ(g[0].translation, "卡夫卡");
  EXPECT_EQ(g[1].term, "GPU");
  EXPECT_EQ(g[1].translation, std::nullopt);
  EXPECT_EQ(g[2].term, "Transformer");
  EXPECT_EQ(g[2].translation, "变换器, 模型");
  EXPECT_EQ(g[3].term, "only");
  EXPECT_EQ(g[3].translation, std::nullopt);
}

}  // namespace
}  // namespace varo::cli
