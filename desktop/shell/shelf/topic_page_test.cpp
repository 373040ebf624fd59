/*
 * Checks the reading order and the crumb as plain functions, with no Shell or window. One
 * four-entry list feeds a table of current files, and each row goes through both steps and the
 * label, so the ends, an absent file and a stranger are all judged the same way. A second list
 * stands for contents that are not loaded yet.
 */
#include "desktop/shell/shelf/topic_page.h"

#include <gtest/gtest.h>

namespace varo_desktop::shell::shelf {
namespace {

TEST(TopicReading, TheLeadThenTheChaptersWithTheStepsAndTheLabel) {
  auto list = topic_reading_list("/t/index.md", true, {"/t/01.md", "/t/02.md", "/t/03.md"});
  using S = std::optional<std::string>;
  struct Case {
    const char* name;
    S current, prev, next;
    const char* label;
  };
  const Case cases[] = {
      {"no chapter shown", S{}, S{}, S{}, "导语"},
      {"the lead", S{"/t/index.md"}, S{}, S{"/t/01.md"}, "导语"},
      {"a middle chapter, written another way", S{"/t//02.md"}, S{"/t/01.md"}, S{"/t/03.md"}, "第 2 / 3 章"},
      {"the last chapter", S{"/t/03.md"}, S{"/t/02.md"}, S{}, "第 3 / 3 章"},
      {"a file outside the topic", S{"/x/01.md"}, S{}, S{}, "导语"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reading_list_step(list, c.current, -1), c.prev) << c.name;
    EXPECT_EQ(reading_list_step(list, c.current, +1), c.next) << c.name;
    EXPECT_EQ(chapter_position_label(list, c.current), c.label) << c.name;
  }
  // While the contents are read, only the lead is in the list.
  auto lead = topic_reading_list("/t/index.md", false, {"/t/01.md"});
  // The chapter passed in is dropped, so asking about it below behaves as for a file outside the
  // topic.
  EXPECT_EQ(lead, std::vector<std::string>{"/t/index.md"});
  EXPECT_EQ(chapter_position_label(lead, std::string("/t/01.md")), "导语");
  EXPECT_EQ(reading_list_step(lead, std::string("/t/01.md"), 1), std::nullopt);
}

TEST(TopicReading, TheCrumbNamesThePageTheTopicCameFrom) {
  struct Case {
    std::optional<Page> from;
    const char* text;
  };
  // Document expects the Materials word; Search, Home and Cards get their own page titles.
  const Case cases[] = {{std::nullopt, "专题"}, {Page::Topics, "专题"}, {Page::Document, "素材"},
                        {Page::Search, "搜索"}, {Page::Home, "首页"},   {Page::Cards, "卡片"}};
  for (const auto& c : cases) EXPECT_EQ(topic_crumb_text(c.from), c.text);
}

}  // namespace
}  // namespace varo_desktop::shell::shelf
