/*
 * Checks summaries, topic records and filter terms against small notes written into a
 * temporary-style test library. The summary cases are pure text in and out, whereas the topic test
 * builds a folder tree and reads it back.
 */
#include "core/library/knowledge/notes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/library/test_library.h"

namespace varo::library {
namespace {

using testing::TestLibrary;

TEST(KnowledgeNotes, FirstSentence) {
  // Longer than the limit and without a sentence end, so the cut must come from the character
  // count.
  std::string long_text(120, 'a');
  struct Case {
    std::string body, want;
  } cases[] = {
      {"# Head\n![img](x.png)\n| a | b |\n\nFirst para here. Second.", "First para here."},
      {"第一句。第二句。", "第一句。"},
      {"Pi is 3.14 roughly. Then more.", "Pi is 3.14 roughly."},
      {long_text, std::string(80, 'a') + "\u2026"},
      {"A **bold** word, `code` and [link](http://x) end", "A bold word, code and link end"},
      {"```\ncode.\n```\n> - quoted item! rest", "quoted item!"},
      {"Title\n=====\nBody line", "Body line"},
      {"one line\nsecond line\n\nnext para", "one line second line"},
      {"中文行\n接着", "中文行接着"},
      // The blank that joins two lines counts toward the 80 characters.
      {std::string(70, 'a') + "\n" + std::string(20, 'b'),
       std::string(70, 'a') + " " + std::string(9, 'b') + "\u2026"},
      {std::string(80, 'a') + "\nmore", std::string(80, 'a') + " \u2026"},
  };
  // Prints the body on failure, which tells the cases of the loop apart.
  for (const auto& c : cases) EXPECT_EQ(note_first_sentence(c.body), c.want) << c.body;
}

TEST(KnowledgeNotes, TopicRecords) {
  TestLibrary lib;
  // The front matter title must win over the folder name "T", and the summary must skip the
  // heading.
  lib.file("topics/T/_index.md", "---\nid: t1\ntitle: 书\nsources: [a, b]\n---\n# 书\n导言第一句。后文。");
  lib.file("topics/T/01-intro.md", "---\ntitle: 引言\n---\nx");
  lib.file("topics/T/02-part/_index.md", "---\ntitle: 第二部分\n---\n");
  // No front matter here, so the title has to come from the file name, without its number.
  lib.file("topics/T/02-part/01-sub.md", "y");
  // std::get throws if another alternative is held, which fails the test.
  auto t = std::get<TopicNote>(topic_note_read(lib.root() / "topics/T"));
  EXPECT_EQ(t.id, "t1");
  EXPECT_EQ(t.title, "书");
  EXPECT_EQ(t.summary, "导言第一句。");
  EXPECT_EQ(t.sources.size(), 2u);
  // ASSERT stops the test here, before the indexing below could run past the end.
  ASSERT_EQ(t.members.size(), 3u);
  EXPECT_EQ(t.members[0].title, "引言");
  EXPECT_EQ(t.members[1].title, "第二部分");
  EXPECT_EQ(t.members[2].title, "sub");
  EXPECT_EQ(t.members[2].level, 2);
  // A folder in the place of the index file is no topic, and neither is a missing topic folder.
  lib.folder("topics/U/_index.md");
  EXPECT_TRUE(std::holds_alternative<NotTopic>(topic_note_read(lib.root() / "topics/U")));
  EXPECT_TRUE(std::holds_alternative<NotTopic>(topic_note_read(lib.root() / "topics/none")));
  // The title alone is longer than the 16384 bytes read.
  std::string big = "---\ntitle: " + std::string(20000, 'x') + "\n---\n";
  auto p = lib.file("cards/big.md", big);
  auto fm = front_matter_head_read(p);
  ASSERT_TRUE(fm);
  EXPECT_TRUE(fm->empty());  // cut before the closing fence
}

TEST(KnowledgeNotes, FilterTerms) {
  EXPECT_FALSE(note_filter_terms(std::nullopt));
  EXPECT_FALSE(note_filter_terms(std::string("  ")));
  auto t = *note_filter_terms(std::string("标题:机器学习 -Café 作者:x"));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_TRUE(t[0].is_title);
  // Chinese text is keyed by overlapping pairs: four characters give three pairs.
  EXPECT_EQ(t[0].key, "机器 器学 学习");
  EXPECT_TRUE(t[1].negated);
  // The key has lost its case and its accent; the minus sign lives on in the flag alone.
  EXPECT_EQ(t[1].key, "cafe");
  EXPECT_TRUE(t[2].is_other_field);
}

}  // namespace
}  // namespace varo::library
