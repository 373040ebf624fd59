/*
 * Checks the exact bytes of quoted values, lists and whole notes, then fills a real temporary
 * folder to see how names are chosen and when they run out.
 */
#include "core/knowledge/note_write.h"

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "libs/platform/files.h"

namespace varo::knowledge {
namespace {

TEST(NoteWrite, QuotingAndLists) {
  struct Case {
    std::string in, out;
  };
  // Non-ASCII text stays as it is, but U+0085, stored as the two bytes C2 85, is a control
  // character and comes out as \x85.
  const Case cases[] = {
      {"plain 文本", "\"plain 文本\""},  {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"t\tn\nr\r", "\"t\\tn\\nr\\r\""}, {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xC2\x85x", "\"\\x85x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_yaml_value(c.in), c.out) << c.in;
  EXPECT_EQ(yaml_list_value({}), "[]");
  EXPECT_EQ(yaml_list_value({"docs/a.md", "b"}), "\n  - \"docs/a.md\"\n  - \"b\"");
}

TEST(NoteWrite, TextAndBody) {
  EXPECT_EQ(note_body_normalize("a\r\nb"), "a\nb\n");
  EXPECT_EQ(note_body_normalize(""), "");
  EXPECT_EQ(note_text({{"id", "\"x\""}, {"type", "card"}}, "body"),
            "---\nid: \"x\"\ntype: card\n---\n\nbody\n");
}

TEST(NoteWrite, FreeNamesNeverReplace) {
  platform::TempDir dir;
  const auto first = note_write(dir.path(), "卡片", {{"n", "1"}}, "one");
  const auto second = note_write(dir.path(), "卡片", {{"n", "2"}}, "two");
  const auto third = note_write(dir.path(), "", {}, "three");
  EXPECT_EQ(first.filename(), "卡片.md");
  EXPECT_EQ(second.filename(), "卡片 2.md");
  EXPECT_EQ(third.filename(), "untitled.md");
  EXPECT_EQ(platform::read_file(first), "---\nn: 1\n---\n\none\n");
  // Two names are taken already, so these 98 calls use up the rest through "卡片 100.md" and the
  // next call must throw.
  for (int n = 3; n <= 100; ++n) note_write(dir.path(), "卡片", {}, "x");
  try {
    note_write(dir.path(), "卡片", {}, "x");
    ADD_FAILURE() << "written past 100 names";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), dir.path().string() + " 里「卡片」重名太多，没写进去");
  }
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    ++files;
  }
  // 100 notes named after the stem plus untitled.md; a temporary file left behind by any call, the
  // refused one included, would raise the count.
  EXPECT_EQ(files, 101u);
}

}  // namespace
}  // namespace varo::knowledge
