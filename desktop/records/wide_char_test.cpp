/*
 * Probes is_wide_east_asian at single code points around the edges of its ranges, then over the
 * whole of ASCII.
 */
#include "desktop/records/wide_char.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace varo_desktop::records {
namespace {

// Many values come in pairs across an edge, such as 0x1B132 in and 0x1B133 out. Some ranges are a
// single character: 0x20A9 counts while 0x20A8 and 0x20AA do not. 0x110000 lies past the last
// Unicode code point and must simply give false.
TEST(WideEastAsian, RangeEdgesAndNeighbours) {
  struct Case {
    char32_t c;
    bool wide;
  } cases[] = {
      {0x3000, true},   {0x4E00, true},   {0xAC00, true},    {0xFF01, true},   {0xFF61, true},
      {0x20000, true},  {0x1100, true},   {0x1160, true},    {0x11FF, true},   {0x10FF, false},
      {0x1200, false},  {0x20A9, true},   {0x20A8, false},   {0x20AA, false},  {0x1F600, false},
      {0x231A, false},  {0x2329, true},   {0x232A, true},    {0x232B, false},  {0x1F200, true},
      {0x1F201, false}, {0x1F202, true},  {0x3FFFD, true},   {0x3FFFE, false}, {0x1FFFF, false},
      {0xA48C, true},   {0xA48D, false},  {0x2E9A, false},   {0x303F, false},  {0x3097, false},
      {0x3098, false},  {0xFE53, false},  {0xFE67, false},   {0xFFBF, false},  {0xFFEF, false},
      {0x1B132, true},  {0x1B133, false}, {0x1F7DA, true},   {0x1F7DB, false}, {0x1F1AE, true},
      {0x1F1AD, false}, {0x1F23C, false}, {0xD7FC, false},   {0x30FF, true},   {0x18CDB, false},
      {0x16FE4, true},  {0x16FE5, false}, {0x110000, false}, {0, false},
  };
  for (const auto& t : cases) {
    // Room for "U+", up to eight hex digits of a 32-bit value and the terminator, 11 bytes at
    // most.
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(t.c));
    EXPECT_EQ(is_wide_east_asian(t.c), t.wide) << name;
  }
}

TEST(WideEastAsian, NoAsciiCharacterCounts) {
  for (char32_t c = 0; c < 0x80; ++c) EXPECT_FALSE(is_wide_east_asian(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace varo_desktop::records
