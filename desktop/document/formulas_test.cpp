/*
 * Feeds `formulas_read` one mixed answer and two unusable ones, checking which entries survive and
 * how their URLs are written.
 */
#include "desktop/document/formulas.h"

#include <gtest/gtest.h>

namespace varo_desktop::document {
namespace {

TEST(ReaderFormulas, TheAnswerGivesTheDrawnOnesWithSafeUrls) {
  auto got = formulas_read(R"({"folder":"/c","formulas":[
    {"tex":"a^2","display":false,"picture":"/c/my pics/(x).png","width":10,"height":8},
    {"tex":"\\frac{a","display":false,"picture":null,"error":"未覆盖的 LaTeX 命令"},
    {"tex":"b","display":true,"picture":"/c/公式/b.png"}]})");
  // The entry with a null picture is dropped, so "b" moves up to index 1. Its non-ASCII folder
  // name must come through unescaped.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].url, "file:///c/my%20pics/%28x%29.png");
  EXPECT_FALSE(got[0].display);
  EXPECT_EQ(got[1].url, "file:///c/公式/b.png");
  EXPECT_TRUE(got[1].display);
  EXPECT_THROW(formulas_read("[]"), std::runtime_error);
  EXPECT_THROW(formulas_read("not json"), std::runtime_error);
}

}  // namespace
}  // namespace varo_desktop::document
