/*
 * Runs the selection on lists built in memory and compares the words, the notices and the retry
 * hint. No saved preferences are needed.
 */
#include "core/prefs/hotword_pick.h"

#include <gtest/gtest.h>

namespace varo::prefs {
namespace {

HotwordEntry word(std::string term, uint32_t frequency) {
  HotwordEntry e;
  e.term = std::move(term);
  e.frequency = frequency;
  return e;
}

TEST(HotwordPick, MostFrequentShortWordsWithinTheBudget) {
  HotwordLibrary t;
  t.name = "会议";
  // The 51-character word is too long and the second "甲方" is a repeat, so its 7 is ignored and the
  // term ranks last with 1.
  t.entries = {word("甲方", 1), word("乙方", 5), word(std::string(51, 'x'), 9), word("甲方", 7),
               word("丙", 5)};
  HotwordChoice c = hotword_choose(t.entries);
  EXPECT_EQ(c.words, (std::vector<std::string>{"乙方", "丙", "甲方"}));  // ties keep the list's order
  EXPECT_EQ(c.considered, 3u);
  HotwordRunChoice r = hotword_list_pick(t);
  EXPECT_FALSE(r.notice);
  EXPECT_EQ(hotword_retry_hint(r), "这次带了热词表「会议」，可以把它改成「不用」再试。");

  // Past 8192 bytes the least frequent stay home, and the user is told.
  HotwordLibrary big;
  big.name = "大表";
  for (int i = 0; i < 1000; ++i) big.entries.push_back(word("词" + std::to_string(1000 + i), 2000 - i));
  HotwordRunChoice b = hotword_list_pick(big);
  // Each word has 7 bytes and each joiner 3, so 819 words make 8187 bytes and one more would pass
  // 8192.
  ASSERT_LT(b.words.size(), 1000u);
  EXPECT_EQ(b.words.front(), "词1000");
  EXPECT_EQ(b.notice,
            "热词表「大表」共 1000 个词，这次带上频次最高的 " + std::to_string(b.words.size()) + " 个");

  HotwordLibrary longs;
  longs.name = "长";
  longs.entries = {word(std::string(60, 'y'), 1)};
  HotwordRunChoice l = hotword_list_pick(longs);
  EXPECT_TRUE(l.words.empty());
  EXPECT_EQ(l.notice, "热词表「长」里的词都超过 50 个字，这次不带热词");
  EXPECT_FALSE(hotword_retry_hint(l));
  // Without a name the function returns before it opens the store.
  EXPECT_FALSE(hotword_list_for_run(std::nullopt));
}

}  // namespace
}  // namespace varo::prefs
