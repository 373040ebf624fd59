#include "desktop/records/path_texts.h"

#include <gtest/gtest.h>

namespace varo_desktop::records {
namespace {

TEST(PathTexts, SlashesBecomeBackslashesInValidText) {
  struct Case {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"C:/lib/a.md", "C:\\lib\\a.md"},
      {"/资料库/笔记.md", "\\资料库\\笔记.md"},
      {"C:\\lib\\a.md", "C:\\lib\\a.md"},
      {"a/\xff/b", "a/\xEF\xBF\xBD/b"},  // broken bytes: replaced, slashes kept
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(c.bytes), c.text) << c.bytes;
}

TEST(PathTexts, BackslashedJoinsTheDisplayParts) {
  struct Case {
    const char* path;
    const char* text;
  } cases[] = {
      {"/lib/a.md", "\\lib\\a.md"},
      {"/lib//docs/./a.md", "\\lib\\docs\\.\\a.md"},
      {"lib/../a.md", "lib\\..\\a.md"},
      {"/lib/docs/", "\\lib\\docs"},
      {"a.md", "a.md"},
      {"/", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_backslashed(c.path), c.text) << c.path;
}

}  // namespace
}  // namespace varo_desktop::records
