#include "desktop/document/cjk_emphasis.h"

#include <gtest/gtest.h>

namespace varo_desktop::document {
namespace {

const std::string Z = "\xE2\x80\x8B";

TEST(CjkEmphasis, RunsBesidePunctuationAndChineseGetASpace) {
  struct Case {
    const char* name;
    std::string in;
    std::optional<std::string> out;  // nothing: unchanged
  } cases[] = {
      {"quotes inside strong", "中文**“引号”**中文", "中文**" + Z + "“引号”" + Z + "**中文"},
      {"comma after strong", "**粗体**，", "**粗体**" + Z + "，"},
      {"latin word between chinese", "中文**English**中文", std::nullopt},
      {"no star at all", "中文“引号”中文", std::nullopt},
      {"single stars", "中文*“强调”*中文", "中文*" + Z + "“强调”" + Z + "*中文"},
      {"ascii punctuation after chinese", "中文**(注)**中文", "中文**" + Z + "(注)" + Z + "**中文"},
      {"latin then chinese punctuation", "word**「中」**", "word**" + Z + "「中」**"},
      {"latin then latin quotes", "word**“中”**", std::nullopt},
      {"escaped star", "中文\\**“引号”**中文", "中文\\**“引号”" + Z + "**中文"},
      {"inline code", "中文`**“引号”**`中文", std::nullopt},
      {"fenced code", "```\n中文**“引号”**中文\n```\n", std::nullopt},
      {"indented code", "    中文**“引号”**中文\n", std::nullopt},
      {"math", "公式$a**“b”**c$中文", std::nullopt},
      {"html", "中文<span title=\"**“x”**\">y</span>", std::nullopt},
      {"shortcut reference label", "[中文**“引号”**中文]\n\n[中文**“引号”**中文]: /u\n", std::nullopt},
      {"collapsed reference label", "[中文**“引号”**中文][]\n\n[中文**“引号”**中文]: /u\n", std::nullopt},
      {"inline link text", "[中文**“引号”**中文](/u)", "[中文**" + Z + "“引号”" + Z + "**中文](/u)"},
      {"run after a table bar", "| a | b |\n|---|---|\n|**“引号”**中文| c |\n",
       "| a | b |\n|---|---|\n|**“引号”" + Z + "**中文| c |\n"},
      {"run at a quote's line start", "> **“引号”**中文", "> **“引号”" + Z + "**中文"},
      {"run after a list marker", "- **“引号”**中文", "- **“引号”" + Z + "**中文"},
      {"blank before the run", "中文 **“引号”** 中文", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = cjk_emphasis(c.in);
    if (!c.out) {
      EXPECT_FALSE(r) << c.name << ": " << (r ? r->text : "");
      continue;
    }
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->text, *c.out) << c.name;
  }
}

TEST(CjkEmphasis, InsertionsAreOffsetsInTheInput) {
  const std::string in = "中文**“引号”**中文";
  auto r = cjk_emphasis(in);
  ASSERT_TRUE(r);
  // Before “ (after 中文 and the opening run) and before the closing run.
  EXPECT_EQ(r->insertions, (std::vector<uint64_t>{8, 20}));
  EXPECT_EQ(in.substr(8, 3), "“");
  EXPECT_EQ(in.substr(20, 2), "**");

  // A space the text already has is the writer's: it opens the run already,
  // and only the closing run gets one, listed at its own offset.
  auto again = cjk_emphasis("中文**" + Z + "“引号”**中文");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->text, "中文**" + Z + "“引号”" + Z + "**中文");
  EXPECT_EQ(again->insertions, (std::vector<uint64_t>{23}));
}

TEST(CjkEmphasis, VariationSelectorsAreSteppedOver) {
  // ☺︎ (a symbol with a text-style selector) before the run counts as the
  // symbol, so a Chinese character after the run gets the space before it.
  auto r = cjk_emphasis("\u263A\uFE0E**中文**");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "\u263A\uFE0E" + Z + "**中文**");
}

}  // namespace
}  // namespace varo_desktop::document
