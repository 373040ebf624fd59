/*
 * Pins the built-in format list by size, first and last group, and shared storage, then feeds
 * hand-written JSON to the two parsers to show which faults they tolerate and which throw.
 */
#include "desktop/feeder/formats.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace varo_desktop::feeder {
namespace {

TEST(FeederFormats, TheBuiltInList) {
  EXPECT_EQ(format_count(), 100u);
  const auto& g = format_groups();
  ASSERT_EQ(g.size(), 22u);
  EXPECT_EQ(g.front().label, "PDF");
  EXPECT_EQ(g.front().extensions, std::vector<std::string>{"pdf"});
  EXPECT_EQ(g.back().label, "漫画 / 扫描书（CBZ）");
  EXPECT_EQ(g.back().extensions, std::vector<std::string>{"cbz"});
  // The extensions summed over all groups must reach the same 100 that format_count gives, so the
  // two cannot drift apart unnoticed.
  size_t n = 0;
  for (const auto& x : g) n += x.extensions.size();
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(&format_groups(), &g);  // one shared list
}

TEST(FeederFormats, MalformedGroupsAndDocuments) {
  // Wrong types inside a group are tolerated: label 3 reads as empty, 7 is dropped, and "x" still
  // yields a group.
  auto g = format_groups_parse(R"({"count":2,"groups":[{"label":3,"extensions":["a",7,"b"]},"x"]})");
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[0].label, "");
  EXPECT_EQ(g[0].extensions, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(g[1].extensions.empty());
  struct Case {
    const char* text;
    const char* message;
    // True runs format_count_parse, false format_groups_parse.
    bool count;
  } cases[] = {
      {"{", "resources/formats.json 不是合法 JSON", true},
      {R"({"count":-1,"groups":[]})", "resources/formats.json 缺 count", true},
      {R"({"count":1.5})", "resources/formats.json 缺 count", true},
      {R"({"count":1,"groups":{}})", "resources/formats.json 缺 groups", false},
      {"[]", "resources/formats.json 缺 groups", false},
  };
  for (const auto& c : cases) {
    try {
      if (c.count)
        format_count_parse(c.text);
      else
        format_groups_parse(c.text);
      // Reached only if nothing was thrown; otherwise accepted bad text would pass silently.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message) << c.text;
    }
  }
}

}  // namespace
}  // namespace varo_desktop::feeder
