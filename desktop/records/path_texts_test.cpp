/*
 * Checks how paths are turned into display text, both for raw bytes and for path objects. Each
 * case lists a Windows and a POSIX result, and the constant below picks the one that fits the
 * machine running the test.
 */
#include "desktop/records/path_texts.h"

#include <gtest/gtest.h>

namespace varo_desktop::records {
namespace {

// Fixed when compiling, so a run checks one column only; a change to the other needs a run on that
// platform.
constexpr bool kBackslashes = std::filesystem::path::preferred_separator == '\\';

// Each case gives the text on a machine whose separator is "\" and on one
// whose separator is "/".
TEST(PathTexts, SlashesBecomeTheMachinesSeparatorInValidText) {
  struct Case {
    std::string bytes;
    std::string windows, posix;
  } cases[] = {
      {"C:/lib/a.md", "C:\\lib\\a.md", "C:/lib/a.md"},
      {"/资料库/笔记.md", "\\资料库\\笔记.md", "/资料库/笔记.md"},
      {"C:\\lib\\a.md", "C:\\lib\\a.md", "C:\\lib\\a.md"},
      // broken bytes: replaced, slashes kept
      {"a/\xff/b", "a/\xEF\xBF\xBD/b", "a/\xEF\xBF\xBD/b"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path_text(c.bytes), kBackslashes ? c.windows : c.posix) << c.bytes;
}

// Covers the edges of the joining: doubled and trailing separators vanish, dot parts stay, and a
// bare root still shows one separator.
TEST(PathTexts, BackslashedJoinsTheDisplayParts) {
  struct Case {
    const char* path;
    const char* windows;
    const char* posix;
  } cases[] = {
      {"/lib/a.md", "\\lib\\a.md", "/lib/a.md"},
      {"/lib//docs/./a.md", "\\lib\\docs\\.\\a.md", "/lib/docs/./a.md"},
      {"lib/../a.md", "lib\\..\\a.md", "lib/../a.md"},
      {"/lib/docs/", "\\lib\\docs", "/lib/docs"},
      {"a.md", "a.md", "a.md"},
      {"/", "\\", "/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_backslashed(c.path), kBackslashes ? c.windows : c.posix) << c.path;
}

}  // namespace
}  // namespace varo_desktop::records
