/*
 * Runs both functions over tables of inputs and expected results. No picture or folder has to
 * exist, since the path check and the replacement work on text alone.
 */
#include "desktop/reader/image_path.h"

#include <gtest/gtest.h>

namespace varo_desktop::reader {
namespace {

TEST(RelativeImagePath, OnlyPlainNamesBelowTheFolder) {
  // Accepted cases start with this folder in their expected path, so a reference that lost it
  // would show.
  const std::filesystem::path folder = "/lib/docs/2024";
  struct Case {
    const char* reference;
    const char* want;  // nullptr: refused
  };
  const Case cases[] = {
      {"pic.png", "/lib/docs/2024/pic.png"},
      {"images/pic.png", "/lib/docs/2024/images/pic.png"},
      {"./images/pic.png", "/lib/docs/2024/images/pic.png"},
      {"././a//b/./c.png", "/lib/docs/2024/a/b/c.png"},
      {"图片/示意 图.png", "/lib/docs/2024/图片/示意 图.png"},
      {"../pic.png", nullptr},
      {"images/../../pic.png", nullptr},
      {"..", nullptr},
      {"/etc/pic.png", nullptr},
      {"C:/pic.png", nullptr},
      {"c:pic.png", nullptr},
      {"images\\pic.png", nullptr},
      {"file:///etc/pic.png", nullptr},
      {"https://example.com/pic.png", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"./", nullptr},
      {"././", nullptr},
  };
  // A null `want` expects no path at all; the other rows compare the joined path after "." and
  // empty parts have gone, as in "././a//b/./c.png".
  for (const auto& c : cases) {
    auto got = relative_image_path(folder, c.reference);
    if (!c.want) {
      // The message is built only when the expectation fails, which is when `got` holds a path to
      // print.
      EXPECT_FALSE(got) << c.reference << " gave " << got->string();
    } else {
      // ASSERT ends the test here, because the next line dereferences `got`.
      ASSERT_TRUE(got) << c.reference;
      // The generic form has forward slashes on every platform, as the table does.
      EXPECT_EQ(got->generic_string(), c.want) << c.reference;
    }
  }
}

// Only where a picture's destination stands is it replaced: the same
// characters in prose, in a longer destination or another link's stay.
TEST(PictureDestinations, ReplacedWhereTheyStand) {
  // The second key begins with "..", which relative_image_path refuses; here keys are compared as
  // written and never resolved.
  const std::vector<std::pair<std::string, std::string>> to{{"images/a.png", "file:///d/images/a.png"},
                                                            {"../x.png", "data:,"}};
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"![图](images/a.png)", "![图](file:///d/images/a.png)"},
      {"![图](images/a.png \"标题\")", "![图](file:///d/images/a.png \"标题\")"},
      {"![图](<images/a.png>)", "![图](<file:///d/images/a.png>)"},
      {"![图][r]\n\n[r]: images/a.png\n", "![图][r]\n\n[r]: file:///d/images/a.png\n"},
      {"<img src=\"images/a.png\">", "<img src=\"file:///d/images/a.png\">"},
      {"![外](../x.png)", "![外](data:,)"},
      {"见 images/a.png 一图", "见 images/a.png 一图"},
      {"![图](images/a.png.bak)", "![图](images/a.png.bak)"},
      {"![一](images/a.png) ![二](images/a.png)",
       "![一](file:///d/images/a.png) ![二](file:///d/images/a.png)"},
  };
  for (const auto& c : cases) EXPECT_EQ(picture_destinations_replaced(c.in, to), c.want) << c.in;
}

}  // namespace
}  // namespace varo_desktop::reader
