// Blanking the characters that would steer a terminal or reorder text.
#include "core/text/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace varo {
namespace {

TEST(ControlChars, ControlAndDirectionMarksBecomeBlanks) {
  const std::pair<char32_t, char32_t> cases[] = {
      {U'\n', U' '},  {U'\0', U' '},    {0x7F, U' '},     {0x9F, U' '},   {0x2028, U' '},
      {0x202E, U' '}, {0x2066, U' '},   {0x2069, U' '},   {U'中', U'中'}, {U'a', U'a'},
      {0xA0, 0xA0},   {0x202F, 0x202F}, {0x2065, 0x2065},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(control_char_blank(in), out) << static_cast<uint32_t>(in);
}

TEST(ControlChars, TextKeepsEverythingElseByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"三体 (The Three-Body)", "三体 (The Three-Body)"},
      {"\x1b[2J清屏", " [2J清屏"},
      {"a\tb\r\nc", "a b  c"},
      {"\xc2\x9b"
       "31m红",
       " 31m红"},  // C1 CSI written as UTF-8
      {"\x9b"
       "31m",
       " 31m"},  // the same as a lone byte
      {"\xe2\x80\xae"
       "txt.exe",
       " txt.exe"},  // right-to-left override
      {"\xe2\x81\xa6"
       "x"
       "\xe2\x81\xa9",
       " x "},  // an isolate and its end
      {"\xff\xfe"
       "ok",
       "\xff\xfe"
       "ok"},                       // other bad bytes stay as they were
      {"\xc3\x1b[2J", "\xc3 [2J"},  // an escape inside a broken sequence
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(control_chars_blanked(in), out) << in;
}

}  // namespace
}  // namespace varo
