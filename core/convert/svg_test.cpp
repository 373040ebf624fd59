/*
 * Runs svg_to_markdown on small pictures written to a temporary directory and compares the
 * Markdown, or the error text, exactly. The fixture's run folds both outcomes into one string, so
 * one table can list conversions and refusals side by side. The size limit has its own test, which
 * makes its file by resizing instead of writing text.
 */
#include "core/convert/svg.h"

#include <gtest/gtest.h>

#include "libs/platform/files.h"
#include "testing/error_of.h"

namespace varo {
namespace {

using varo::testing::error_of;

class Svg : public ::testing::Test {
 protected:
  platform::TempDir dir_;
  // Each call overwrites the same a.svg. A failed conversion gives "ERROR " plus its message, and
  // title then keeps its old value.
  std::string run(std::string_view text, std::optional<std::string>* title = nullptr) {
    const auto p = dir_.path() / "a.svg";
    platform::write_replace(p, text);
    std::string md;
    const std::string err = error_of<Error>([&] {
      ReaderOutput r = svg_to_markdown(p);
      md = r.markdown;
      if (title) *title = r.title;
    });
    return err.empty() ? md : "ERROR " + err;
  }
};

TEST_F(Svg, WordsOfThePicture) {
  struct Case {
    const char* name;
    std::string svg;
    std::string expected;
  };
  const std::string open = "<svg xmlns=\"http://www.w3.org/2000/svg\">";
  const std::vector<Case> cases = {
      {"lines by dy", open + "<text>Hello<tspan dy=\"1em\">World</tspan></text></svg>", "Hello World\n"},
      {"wide lines join", open + "<text>你好<tspan y=\"2\">世界</tspan></text></svg>", "你好世界\n"},
      {"same line", open + "<text>Hello<tspan>World</tspan></text></svg>", "HelloWorld\n"},
      {"desc first", open + "<text>b</text><desc> the  picture </desc><text>c</text></svg>",
       "the picture\n\nb\n\nc\n"},
      {"skipped subtrees",
       open + "<style>p{}</style><text>t<script>x()</script><metadata>m</metadata></text></svg>", "t\n"},
      {"nested text", open + "<text>out <text>in</text> end</text></svg>", "out in end\n"},
      {"references", open + "<text>a&nbsp;b &amp; &#x4E2D;</text></svg>", "a\\&nbsp;b & 中\n"},
      {"prefixed root", "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"><svg:text>x</svg:text></svg:svg>",
       "x\n"},
      {"title inside g ignored",
       open + "<g><title>no</title></g><title>Yes</title><title>Second</title></svg>", "Yes\n"},
      {"shapes only", open + "<rect width=\"1\"/></svg>",
       "ERROR 文档转换错误: 这张 SVG 图里没有文字（只有图形），没有可转的内容。"},
      {"not svg", "<html><text>x</text></html>", "ERROR 文档转换错误: 不是 SVG 图：最外层不是 <svg>。"},
      {"capital SVG", "<SVG><text>x</text></SVG>", "ERROR 文档转换错误: 不是 SVG 图：最外层不是 <svg>。"},
      {"truncated", open + "<text>x</text><g>",
       "ERROR 文档转换错误: 这张 SVG 图不完整（文件被截断了），没有转。"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.svg), c.expected) << c.name;
  std::optional<std::string> title;
  // A title alone counts as words, so this picture converts where the "shapes only" case is
  // refused. Its blanks are collapsed in both the Markdown and the title field.
  EXPECT_EQ(run("<svg><title> Chart  A </title><circle r=\"1\"/></svg>", &title), "Chart A\n");
  EXPECT_EQ(title, std::optional<std::string>("Chart A"));
}

TEST_F(Svg, SizeLimitComesBeforeReading) {
  const auto p = dir_.path() / "big.svg";
  {
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  // Growing the empty file fills it with zero bytes, one more than 256 * 1024 * 1024. Zeros are no
  // SVG either, so the size message shows which check comes first.
  std::filesystem::resize_file(p, 268'435'456 + 1);
  EXPECT_EQ(error_of<Error>([&] { svg_to_markdown(p); }),
            "文档转换错误: 这张 SVG 图有 256MB，超出 256MB 的上限。");
}

}  // namespace
}  // namespace varo
