/*
 * Runs the naming functions over a table and single cases that reach their fallbacks: extension,
 * host, undecodable bytes, a title giving way to the address, and trimming at both ends.
 */
#include "core/recipe/naming.h"

#include <gtest/gtest.h>

namespace varo::recipe {
namespace {

TEST(DocumentNames, FromAddressesTitlesAndUnsafeText) {
  struct Case {
    const char* url;
    const char* want;
  } urls[] = {
      {"https://x.org/papers/paper.pdf", "paper"},
      {"https://x.org/releases/v1.2", "v1.2"},  // an extension without a letter is kept
      {"https://x.org/a/%E6%8A%A5%E5%91%8A.html?x=1#top", "报告"},
      {"https://x.org/docs/", "x.org"},
      {"https://x.org", "x.org"},
      {"https://x.org/__.pdf", "x.org"},       // cleans to nothing: the host
      {"https://x.org/%FF%FE.txt", "%FF%FE"},  // decoding gives no UTF-8: kept as written
      {"https://x.org/a%2Fb%3Ac", "a_b_c"},
      {"https://x.org/2024", "2024"},
      {"not an address", "fallback"},
  };
  for (const auto& c : urls) EXPECT_EQ(url_file_name(c.url, "fallback"), c.want) << c.url;
  EXPECT_EQ(url_last_name("https://x.org/a/%E6%8A%A5.html", "f"), "%E6%8A%A5");

  // The blanks collapse first, giving `A : B`; then the colon becomes `_` and stays, as it is not
  // at an end.
  EXPECT_EQ(title_file_name("  A :  B  ", "https://x.org/p.pdf"), "A _ B");
  EXPECT_EQ(title_file_name("深海\u3000笔记\n", "https://x.org/p.pdf"), "深海 笔记");
  EXPECT_EQ(title_file_name(" \t ", "https://x.org/p.pdf"), "p");
  EXPECT_EQ(title_file_name("", "no address"), "output");

  EXPECT_EQ(clean_name_part("..a/b.."), "a_b");
  // The control character between x and y stays as `_`, while the replaced `*?` falls in the
  // trimmed tail.
  EXPECT_EQ(clean_name_part(" _.x\x01y*?._ "), "x_y");
  EXPECT_EQ(clean_name_part("._ \u3000"), "");
  EXPECT_EQ(clean_name_part("a.b_c"), "a.b_c");  // inner characters stay
}

}  // namespace
}  // namespace varo::recipe
