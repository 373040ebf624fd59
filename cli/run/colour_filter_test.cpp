/*
 * Writes each case piece by piece through the filter into a string and compares what arrives.
 */
#include "cli/run/colour_filter.h"

#include <gtest/gtest.h>

#include <sstream>

namespace varo::cli {
namespace {

TEST(ColourFilter, DropsColourCodesAndKeepsTheRest) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;  // written one after another
    std::string shown;
  };
  // In the split case the first write ends in a bare ESC and the next two complete ESC [ 3 2 m, so
  // the filter must carry its state from write to write.
  const Case cases[] = {
      {"plain text", {"完成：成功 1"}, "完成：成功 1"},
      {"red cross", {"\x1b[31m✗\x1b[0m 登录失败"}, "✗ 登录失败"},
      {"bold cyan with two parameters", {"码: \x1b[1;36mABCD\x1b[0m"}, "码: ABCD"},
      {"sequence split across writes", {"a\x1b", "[3", "2m✓\x1b[", "0m b"}, "a✓ b"},
      {"cursor control passes", {"\r\x1b[2K进度"}, "\r\x1b[2K进度"},
      {"escape without a bracket passes",
       {"\x1b"
        "7x"},
       "\x1b"
       "7x"},
      {"an escape at the very end is kept", {"x\x1b"}, "x\x1b"},
  };
  for (const auto& c : cases) {
    std::ostringstream sink;
    {
      // The inner scope ends the filter before the sink is read: its destructor releases the lone
      // ESC of the last case.
      SgrStripBuf buf(sink.rdbuf());
      std::ostream out(&buf);
      for (const auto& w : c.writes) out << w;
      out.flush();
    }
    EXPECT_EQ(sink.str(), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace varo::cli
